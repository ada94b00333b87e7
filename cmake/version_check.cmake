# The project's version is written once, in project(); the files that must
# also carry it for their own tools are checked against it here, so a release
# cannot ship with two versions.
function(nuvra_check_version_copies)
  file(READ ${CMAKE_SOURCE_DIR}/interface/package.json package_json)
  string(JSON page_version GET "${package_json}" version)
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog changelog_head LIMIT_COUNT 1)
  string(REGEX MATCH "\\(([^)-]+)" _ "${changelog_head}")
  set(changelog_version "${CMAKE_MATCH_1}")
  file(READ ${CMAKE_SOURCE_DIR}/packaging/linux/com.nuvraos.tasks.metainfo.xml metainfo)
  string(REGEX MATCH "<release version=\"([^\"]+)\"" _ "${metainfo}")
  set(metainfo_version "${CMAKE_MATCH_1}")
  foreach(copy IN ITEMS "interface/package.json:${page_version}"
                        "packaging/debian/changelog:${changelog_version}"
                        "packaging/linux/com.nuvraos.tasks.metainfo.xml:${metainfo_version}")
    string(REGEX REPLACE ":[^:]*$" "" file "${copy}")
    string(REGEX REPLACE "^.*:" "" version "${copy}")
    if(NOT version STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "${file} gives the version '${version}', the project ${PROJECT_VERSION}: make them agree")
    endif()
  endforeach()
endfunction()
