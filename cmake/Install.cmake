# Installation by the freedesktop conventions: the two programs, a desktop entry named after the
# application's identifier and its scalable icon, the publisher's manual page; and, for a release
# build only, a Debian package.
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

# Manual pages are installed compressed, without a time stamp, as Debian's policy asks.
set(VELMORA_PUBLISH_MANPAGE ${CMAKE_BINARY_DIR}/doc/velmora-publish.1)
add_custom_command(OUTPUT ${VELMORA_PUBLISH_MANPAGE}.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/doc/velmora-publish.1
                           ${VELMORA_PUBLISH_MANPAGE}
                   COMMAND gzip -9nf ${VELMORA_PUBLISH_MANPAGE}
                   DEPENDS ${CMAKE_SOURCE_DIR}/doc/velmora-publish.1
                   VERBATIM)
add_custom_target(velmora-publish-manpage ALL DEPENDS ${VELMORA_PUBLISH_MANPAGE}.gz)
install(FILES ${VELMORA_PUBLISH_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Made-up or sandbox constants never ship, so only the release profile is packaged.
if(VELMORA_PROFILE STREQUAL "release")
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME velmora-launcher)
    set(CPACK_PACKAGE_VERSION 41.0.0)
    set(CPACK_PACKAGE_VENDOR Velmora)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for Vesperine: verifies, updates and starts the game")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora launcher team <launcher@velmora.invalid>")
    set(CPACK_PACKAGE_DESCRIPTION
        "Takes over an existing Iron Tide installation of Vesperine, the Windows\n"
        "client of the Velmora game service, and verifies it strictly; brings the\n"
        "game files up to date from a signed update channel through a journaled\n"
        "transaction that survives crashes and power loss; starts the game under\n"
        "Wine and stands in for it on the desktop. Also holds velmora-publish, the\n"
        "command that signs and publishes releases for the update channel.")
    # The programs go to /usr/bin, where a player and an operator look for them, not /usr/games:
    # neither is a game.
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

    # What Debian asks of every package: its changelog, compressed, and its copyright.
    set(package_docs ${CMAKE_BINARY_DIR}/packaging)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${package_docs}/changelog @ONLY)
    add_custom_command(OUTPUT ${package_docs}/changelog.gz
                       COMMAND gzip -9n -c ${package_docs}/changelog > ${package_docs}/changelog.gz
                       DEPENDS ${package_docs}/changelog
                       COMMENT "Compressing the package's changelog")
    add_custom_target(velmora-package-changelog ALL DEPENDS ${package_docs}/changelog.gz)
    install(FILES ${package_docs}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
    include(CPack)
endif()
