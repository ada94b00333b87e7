# The Windows parts that are text rules only: the toast document with its
# template choice, and the identity toasts are filed under. They are built on
# every machine, so their tests run with the core's, also where no Windows
# build is made.
add_library(nuvra_win32_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/notification_identity.cc
  ${CMAKE_CURRENT_LIST_DIR}/toast_document.cc)
nuvra_layer_includes(nuvra_win32_rules PUBLIC platform/win32)
target_link_libraries(nuvra_win32_rules PUBLIC nuvra_core)

add_executable(nuvra_win32_rules_tests
  ${CMAKE_CURRENT_LIST_DIR}/notification_identity_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/toast_document_test.cc)
target_link_libraries(nuvra_win32_rules_tests PRIVATE nuvra_win32_rules GTest::gtest_main)
add_test(NAME win32_rules COMMAND nuvra_win32_rules_tests)
