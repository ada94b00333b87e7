# What `cmake --install` puts on a Linux system: the shipped program (never
# its automation twin), its desktop entry, its icons in the hicolor theme and
# its AppStream metadata, all named by the one identifier.
include(GNUInstallDirs)

set(APP_ID com.nuvraos.tasks)
set(LINUX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS nuvra-os-tasks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LINUX_PACKAGING_DIR}/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${LINUX_PACKAGING_DIR}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# icons/ names each size "WxH.png", and "WxH@2x.png" for the double-size drawing.
file(GLOB APP_ICONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
foreach(icon IN LISTS APP_ICONS)
  get_filename_component(icon_name ${icon} NAME)
  if(NOT icon_name MATCHES "^([0-9]+)x([0-9]+)(@2x)?\\.png$")
    message(FATAL_ERROR "icons/${icon_name}: not a size the icon theme knows")
  endif()
  if(CMAKE_MATCH_3)
    math(EXPR width "${CMAKE_MATCH_1} * 2")
    math(EXPR height "${CMAKE_MATCH_2} * 2")
  else()
    set(width ${CMAKE_MATCH_1})
    set(height ${CMAKE_MATCH_2})
  endif()
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${width}x${height}/apps
          RENAME ${APP_ID}.png)
endforeach()

# The files as a desktop reads them, checked by the desktop's own validators where they are present.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_validates COMMAND ${DESKTOP_FILE_VALIDATE} ${LINUX_PACKAGING_DIR}/${APP_ID}.desktop)
endif()
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  add_test(NAME metainfo_validates
           COMMAND ${APPSTREAMCLI} validate --no-net --pedantic ${LINUX_PACKAGING_DIR}/${APP_ID}.metainfo.xml)
endif()
add_test(NAME install_tree_is_complete
         COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-install-tree ${CMAKE_BINARY_DIR})
