# The download for Windows users: the saver, the licence and how to install
# it, in KevaloScreensaver-<version>-win64.zip. It unpacks into a folder of
# that name, not loose among the user's other files.
set(CPACK_PACKAGE_FILE_NAME KevaloScreensaver-${PROJECT_VERSION}-win64)
# README.txt names the saver as the display settings list it: the
# description, string 1 of kevalo.rc, read from there to stay in step.
file(STRINGS resources/kevalo.rc KEVALO_LISTED_NAME REGEX "^ *IDS_DESCRIPTION +\"")
string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" KEVALO_LISTED_NAME "${KEVALO_LISTED_NAME}")
configure_file(resources/package/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS KevaloScreensaver RUNTIME DESTINATION .)
install(FILES LICENSE ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
