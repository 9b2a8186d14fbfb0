# The downloads for Windows users, made by `cpack` in this build:
#   KevaloScreensaver-<version>-win64-setup.exe  an installer (NSIS)
#   KevaloScreensaver-<version>-win64.zip        the saver, the licence and
#                                                how to install it by hand
# Both carry a stripped Release saver whatever this tree's build type: a
# tree of another type (RelWithDebInfo when none is given) keeps its own
# saver, with its debug information, for developers, and builds the one the
# packages carry in release/.

# README.txt names the saver as the display settings list it (the
# description, string 1 of kevalo.rc) and the installer names its publisher
# as the version block does; both are read from there to stay in step.
file(STRINGS resources/kevalo.rc KEVALO_LISTED_NAME REGEX "^ *IDS_DESCRIPTION +\"")
string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" KEVALO_LISTED_NAME "${KEVALO_LISTED_NAME}")
file(STRINGS resources/kevalo.rc KEVALO_COMPANY REGEX "VALUE +\"CompanyName\"")
string(REGEX REPLACE ".*\"CompanyName\", *\"([^\"]*)\".*" "\\1" KEVALO_COMPANY "${KEVALO_COMPANY}")

set(KEVALO_ZIP_NAME KevaloScreensaver-${PROJECT_VERSION}-win64)
# Text for Windows: CRLF line ends, and names that say what opens them.
configure_file(resources/package/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS KevaloScreensaver RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt
        DESTINATION .)

if(NOT CMAKE_BUILD_TYPE STREQUAL Release)
  # The same sources with the same toolchain, configured for Release; cpack
  # installs from that tree. Built with this one, so that a package never
  # carries a saver older than the sources.
  set(toolchain ${CMAKE_TOOLCHAIN_FILE})
  if(toolchain AND NOT IS_ABSOLUTE "${toolchain}")
    if(EXISTS ${PROJECT_BINARY_DIR}/${toolchain})
      set(toolchain ${PROJECT_BINARY_DIR}/${toolchain})
    else()
      set(toolchain ${PROJECT_SOURCE_DIR}/${toolchain})
    endif()
  endif()
  include(ExternalProject)
  ExternalProject_Add(kevalo_release_saver
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/release
    PREFIX ${PROJECT_BINARY_DIR}/release-stamps
    # cpack installs from it as it is, building nothing there.
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target KevaloScreensaver
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR}/release;${PROJECT_NAME};ALL;/")
else()
  # Linked without symbols or debug information, rather than stripped as
  # cpack installs it: strip stamps the file with the time it runs, and the
  # zip and the installer then carry the same saver in different bytes.
  target_link_options(KevaloScreensaver PRIVATE -s)
endif()

set(CPACK_PACKAGE_NAME KevaloScreensaver)
set(CPACK_PACKAGE_VENDOR "${KEVALO_COMPANY}")
set(CPACK_PACKAGE_FILE_NAME ${KEVALO_ZIP_NAME})
# The zip unpacks into a folder of its name, not loose among the user's files.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# The installer: our own template (cmake/windows-installer/NSIS.template.in)
# puts the saver in System32, where the screen saver settings list it.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${KEVALO_LISTED_NAME}")
# Not versioned: a newer installer replaces the entry in Apps & features.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY KevaloScreensaver)
set(CPACK_NSIS_PACKAGE_NAME "${KEVALO_LISTED_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${KEVALO_LISTED_NAME}")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/art/kevalo.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/art/kevalo.ico)
set(CPACK_NSIS_URL_INFO_ABOUT https://kevalo.example/)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/windows-installer/per_generator.cmake)
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/windows-installer)

find_program(KEVALO_MAKENSIS makensis)
if(KEVALO_MAKENSIS)
  set(CPACK_GENERATOR ZIP NSIS)
else()
  message(STATUS "makensis not found: cpack makes the zip only (apt-get install nsis)")
  set(CPACK_GENERATOR ZIP)
endif()
include(CPack)
