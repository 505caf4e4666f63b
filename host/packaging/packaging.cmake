# What `make package` ships: the executable as bin/tessaly and the resource folder beside it,
#
#   bin/tessaly
#   lib/tessaly/engine/tessaly.py, tessaly_engine/, viewer-template.html, corpus-reference.json
#   lib/tessaly/python/bin/python3 -> /usr/bin/python3
#   share/applications/org.tessaly.app.desktop, share/icons/hicolor/512x512/apps/tessaly.png
#   share/doc/tessaly/copyright, share/doc/tessaly/fonts/ (the fonts' licences)
#
# installed under /usr by the Debian package and under a folder of its own by the portable
# archive (packaging/make-dist).
# Packaging needs only the app built (the dist target's dependency), not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(ENGINE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../engine)
set(RESOURCES lib/tessaly)

install(PROGRAMS $<TARGET_FILE:tessaly-app> DESTINATION bin RENAME tessaly)
install(FILES ${ENGINE_DIR}/tessaly.py ${ENGINE_DIR}/viewer-template.html ${ENGINE_DIR}/corpus-reference.json
        DESTINATION ${RESOURCES}/engine)
install(DIRECTORY ${ENGINE_DIR}/tessaly_engine DESTINATION ${RESOURCES}/engine
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
# Bytecode beside the installed modules: the host runs the engine with -B, which would otherwise
# compile every module again at every measurement.
install(CODE "
    execute_process(
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/../scripts/compile-engine
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${RESOURCES}/engine\"
        COMMAND_ERROR_IS_FATAL ANY)")
# The engine runs on the system's Python 3, reached where the runner looks for an interpreter.
install(CODE "
    set(python \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${RESOURCES}/python/bin\")
    file(MAKE_DIRECTORY \"\${python}\")
    file(CREATE_LINK /usr/bin/python3 \"\${python}/python3\" SYMBOLIC)")
install(FILES packaging/org.tessaly.app.desktop DESTINATION share/applications)
install(FILES ${TESSALY_SITE_DIR}/app-icon.png DESTINATION share/icons/hicolor/512x512/apps
        RENAME tessaly.png)
file(GLOB FONT_LICENCES ${TESSALY_SITE_DIR}/fonts/LICENSE-*.txt)
install(FILES ${FONT_LICENCES} DESTINATION share/doc/tessaly/fonts)
install(FILES packaging/copyright DESTINATION share/doc/tessaly)

set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${TESSALY_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaly")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "See how a codebase was produced from its git history")
set(CPACK_PACKAGE_CONTACT "Tessaly <hello@tessaly.dev>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TESSALY_SITE_ADDRESS})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${TESSALY_PACKAGE_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# Without Mesa's drivers the web view cannot make a drawing surface and the app aborts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libglib2.0-0, libgtk-3-0, libwebkit2gtk-4.1-0, libsoup-3.0-0, libcurl4, libsodium23, zlib1g, python3 (>= 3.10), git, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Reads a git repository's history and shows how its code was produced: a helical time axis\n with one bead per commit, a ribbon per file and panels of numbers on absolute scales.")
include(CPack)

# The portable archive and the Debian package, into the dist folder.
add_custom_target(dist
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/make-dist ${CMAKE_BINARY_DIR} ${TESSALY_VERSION}
            ${TESSALY_PACKAGE_DIR}
    DEPENDS tessaly-app
    COMMENT "Making the packages in ${TESSALY_PACKAGE_DIR}"
    VERBATIM)
