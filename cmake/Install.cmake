# Installation by the freedesktop conventions: the two programs, a desktop entry named after the
# application's identifier and its scalable icon; and, for a release build only, a Debian package.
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
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    include(CPack)
endif()
