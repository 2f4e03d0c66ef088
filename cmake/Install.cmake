# Installation by the freedesktop conventions: the two programs, a desktop entry named after the
# application's identifier, its scalable icon, its AppStream metainfo and the manual pages; and,
# for a release build only, a Debian package.
include(GNUInstallDirs)

install(TARGETS velmora-launcher velmora-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The class Qt gives the launcher's window (WM_CLASS), which desktops match with the entry.
set(VELMORA_WM_CLASS velmora-launcher)
configure_file(${CMAKE_SOURCE_DIR}/desktop/launcher.desktop.in
               ${CMAKE_BINARY_DIR}/desktop/${VELMORA_APPLICATION_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${VELMORA_APPLICATION_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/launcher.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VELMORA_APPLICATION_ID}.svg)

# The day the project's version was released, for the metainfo's release and the manual page.
set(VELMORA_RELEASE_DATE 2026-12-15)
configure_file(${CMAKE_SOURCE_DIR}/desktop/launcher.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/desktop/${VELMORA_APPLICATION_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${VELMORA_APPLICATION_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The launcher's manual page, compressed as Debian installs manual pages.
configure_file(${CMAKE_SOURCE_DIR}/doc/velmora-launcher.1.in ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1.gz
                   COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1 > ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1
                   COMMENT "Compressing velmora-launcher(1)")
add_custom_target(velmora-launcher-manual ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/velmora-launcher.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Made-up or sandbox constants never ship, so only the release profile is packaged.
if(VELMORA_PROFILE STREQUAL "release")
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME velmora-launcher)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_VENDOR Velmora)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for Vesperine: verifies, updates and starts the game")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora launcher team <launcher@velmora.invalid>")
    set(CPACK_DEBIAN_PACKAGE_SECTION games)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Loaded as plugins, so the library scan does not see them: the svg icon engine draws the
    # window's icon. The scan's findings are added to these.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    include(CPack)
endif()
