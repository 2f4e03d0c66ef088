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

# The day the project's version was released, for the metainfo's release and the manual pages.
set(VELMORA_RELEASE_DATE 2026-12-15)
configure_file(${CMAKE_SOURCE_DIR}/desktop/launcher.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/desktop/${VELMORA_APPLICATION_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${VELMORA_APPLICATION_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# A text file with the project's values filled in, then compressed without a time stamp, as
# Debian's policy asks of manual pages and changelogs; answers the compressed file in `out`.
function(velmora_compressed source folder out)
    get_filename_component(name ${source} NAME)
    string(REGEX REPLACE "\\.in$" "" name ${name})
    configure_file(${source} ${folder}/${name} @ONLY)
    add_custom_command(OUTPUT ${folder}/${name}.gz
                       COMMAND gzip -9n -c ${folder}/${name} > ${folder}/${name}.gz
                       DEPENDS ${folder}/${name}
                       COMMENT "Compressing ${name}")
    add_custom_target(compressed-${name} ALL DEPENDS ${folder}/${name}.gz)
    set(${out} ${folder}/${name}.gz PARENT_SCOPE)
endfunction()

foreach(page doc/velmora-launcher.1.in doc/velmora-publish.1.in)
    velmora_compressed(${CMAKE_SOURCE_DIR}/${page} ${CMAKE_BINARY_DIR}/doc compressed_page)
    install(FILES ${compressed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Made-up or sandbox constants never ship, so only the release profile is packaged.
if(VELMORA_PROFILE STREQUAL "release")
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME velmora-launcher)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
    # Loaded as plugins, so the library scan does not see them: the svg icon engine draws the
    # window's icon. The scan's findings are added to these.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

    # What Debian asks of every package: its changelog, compressed, and its copyright.
    velmora_compressed(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging changelog)
    install(FILES ${changelog} ${CMAKE_SOURCE_DIR}/packaging/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
    include(CPack)
endif()
