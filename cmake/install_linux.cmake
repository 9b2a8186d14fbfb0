# The Linux program's installed files and its Debian package.

# Installed once, where XScreenSaver looks for its GL hacks, and on PATH as
# a link to it; the settings dialog description, the MATE theme file and the
# manual page beside the others'.
include(GNUInstallDirs)
set(KEVALO_HACK_DIR ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)
install(TARGETS kevalo3d RUNTIME DESTINATION ${KEVALO_HACK_DIR})
install(TARGETS kevalo3d-xscreensaver-add RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(RELATIVE_PATH KEVALO_HACK_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${KEVALO_HACK_DIR}/kevalo3d)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ${KEVALO_HACK_FROM_BIN} \"\${bin}/kevalo3d\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bin}/kevalo3d\")
  # The theme file names the hack by the prefix it is installed under.
  set(KEVALO_HACK_PATH \"\${CMAKE_INSTALL_PREFIX}/${KEVALO_HACK_DIR}/kevalo3d\")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/kevalo3d.desktop.in
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/screensavers/kevalo3d.desktop\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES
    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/screensavers/kevalo3d.desktop\")
")
install(FILES resources/kevalo3d.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)

# The saver on idle on a Wayland desktop, on PATH beside kevalo3d, and the
# systemd user unit that a user turns on (the package enables it for no one).
if(KEVALO_WAYLAND)
  install(TARGETS kevalo3d-idle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(CODE "
    set(KEVALO_IDLE_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kevalo3d-idle\")
    set(unit \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/kevalo3d-idle.service\")
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/kevalo3d-idle.service.in
      \"\$ENV{DESTDIR}\${unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
  ")
endif()

# A strip (cpack, `cmake --install --strip`) also drops what the compiler
# writes of itself into each object (.comment), as Debian's own strip does;
# a developer's build and a plain install keep it.
set(KEVALO_STRIPPED ${KEVALO_HACK_DIR}/kevalo3d ${CMAKE_INSTALL_BINDIR}/kevalo3d-xscreensaver-add)
if(KEVALO_WAYLAND)
  list(APPEND KEVALO_STRIPPED ${CMAKE_INSTALL_BINDIR}/kevalo3d-idle)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${KEVALO_STRIPPED})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"objcopy could not drop .comment from \${program}\")
      endif()
    endforeach()
  endif()
")

# The manual pages and the changelog go compressed, as Debian ships them.
set(KEVALO_DOC_BUILD ${CMAKE_CURRENT_BINARY_DIR}/doc)
set(KEVALO_ADD_PAGE kevalo3d-xscreensaver-add.1)
set(KEVALO_IDLE_PAGE kevalo3d-idle.1)
add_custom_command(
  OUTPUT ${KEVALO_DOC_BUILD}/kevalo3d.6x.gz ${KEVALO_DOC_BUILD}/${KEVALO_ADD_PAGE}.gz
         ${KEVALO_DOC_BUILD}/${KEVALO_IDLE_PAGE}.gz ${KEVALO_DOC_BUILD}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KEVALO_DOC_BUILD}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/resources/kevalo3d.6x > ${KEVALO_DOC_BUILD}/kevalo3d.6x.gz
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/resources/${KEVALO_ADD_PAGE}
          > ${KEVALO_DOC_BUILD}/${KEVALO_ADD_PAGE}.gz
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/resources/${KEVALO_IDLE_PAGE}
          > ${KEVALO_DOC_BUILD}/${KEVALO_IDLE_PAGE}.gz
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/resources/package/changelog > ${KEVALO_DOC_BUILD}/changelog.gz
  DEPENDS resources/kevalo3d.6x resources/${KEVALO_ADD_PAGE} resources/${KEVALO_IDLE_PAGE}
          resources/package/changelog
  COMMENT "Compressing the manual pages and the changelog")
add_custom_target(kevalo_docs ALL DEPENDS ${KEVALO_DOC_BUILD}/kevalo3d.6x.gz
                  ${KEVALO_DOC_BUILD}/${KEVALO_ADD_PAGE}.gz ${KEVALO_DOC_BUILD}/${KEVALO_IDLE_PAGE}.gz
                  ${KEVALO_DOC_BUILD}/changelog.gz)
install(FILES ${KEVALO_DOC_BUILD}/kevalo3d.6x.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${KEVALO_DOC_BUILD}/${KEVALO_ADD_PAGE}.gz ${KEVALO_DOC_BUILD}/${KEVALO_IDLE_PAGE}.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/package/copyright ${KEVALO_DOC_BUILD}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kevalo3d)

# cpack -G DEB (or the package target): kevalo3d_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME kevalo3d)
set(CPACK_PACKAGE_VENDOR "the KEVALO team")
set(CPACK_PACKAGE_CONTACT "the KEVALO team <team@kevalo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tinted tiles tumbling through orbit rings of light")
set(CPACK_PACKAGE_DESCRIPTION "KEVALO 3D is an OpenGL screen saver: ten tinted translucent tiles tumble
across the view while six coloured orbit rings turn around the viewer, each
with a travelling streak of light, all blended additively on black.

It runs under XScreenSaver, mate-screensaver and xsecurelock, in a window
or full screen, on idle on GNOME, KDE Plasma and sway (kevalo3d-idle), and
renders PNG frames without a display.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kevalo.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS xscreensaver)
include(CPack)
