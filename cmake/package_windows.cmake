# The download for Windows users: the saver, the licence and how to install
# it, in KevaloScreensaver-<version>-win64.zip.
configure_file(resources/package/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS KevaloScreensaver RUNTIME DESTINATION .)
install(FILES LICENSE ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME KevaloScreensaver-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
