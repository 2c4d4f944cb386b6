# Install rules: the program and the import program in bin/, the .desktop file, the AppStream
# metadata and the icon theme files under share/. Try it with
#   DESTDIR=/tmp/stage cmake --install build/release --prefix /usr
include(GNUInstallDirs)

if(TARGET ballotra)
    install(TARGETS ballotra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET ballotra-import)
    install(TARGETS ballotra-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/desktop/${BALLOTRA_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/desktop/${BALLOTRA_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    if(TARGET ballotra_icons)
        install(DIRECTORY ${BALLOTRA_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
    endif()
endif()
