# The Windows host, cross-built with MinGW-w64 (make host-windows). Debian packages no MinGW
# build of libsodium or libcurl, so the update flow's signature check, fetching and state (and
# the command table, which holds the update commands) are left out; so are the window and the
# video encoder, which wait for the web view's back-end (platform/win/README.md).

# Header-only libraries are taken from the system's include folder through a folder of links,
# so that no Linux header can shadow one of MinGW's.
set(WINDOWS_HEADERS ${CMAKE_CURRENT_BINARY_DIR}/system-headers)
file(MAKE_DIRECTORY ${WINDOWS_HEADERS})
foreach(header nlohmann asio asio.hpp)
    if(NOT EXISTS /usr/include/${header})
        message(FATAL_ERROR "/usr/include/${header} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${header} ${WINDOWS_HEADERS}/${header} SYMBOLIC)
endforeach()

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra)
# GCC 12 and 13 warn falsely (-Wrestrict) on "text" + std::string once inlined (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    add_compile_options(-Wno-restrict)
endif()
# Windows 10 and later: the job, file and dialog calls used are all there.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)
# One executable each, without the compiler's DLLs beside it.
add_link_options(-static)

add_library(tessaly_core STATIC
    ${TESSALY_SHARED_SOURCES}
    src/update/release.cpp
    platform/win/wide.cpp
    platform/win/command_line.cpp
    platform/win/process.cpp
    platform/win/files.cpp
    platform/win/folders.cpp
    platform/win/links.cpp
    platform/win/portable_install.cpp
    platform/win/file_dialogs.cpp)
target_include_directories(tessaly_core PUBLIC src ${CMAKE_CURRENT_SOURCE_DIR} ${GENERATED})
target_include_directories(tessaly_core SYSTEM PUBLIC ${WINDOWS_HEADERS})
target_compile_definitions(tessaly_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tessaly_core PUBLIC ZLIB::ZLIB Threads::Threads shell32 ole32 uuid ws2_32
                      mswsock)

# GoogleTest from Debian's sources, built with the cross compiler.
set(GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)

enable_testing()

# The suites whose code is the same on every platform.
add_executable(tessaly_tests
    tests/version_test.cpp
    tests/routing_test.cpp
    tests/keys_test.cpp
    tests/bridge_test.cpp
    tests/open_link_test.cpp
    tests/recordings_test.cpp
    tests/update/release_test.cpp
    tests/runner_rules_test.cpp)
target_link_libraries(tessaly_tests PRIVATE tessaly_core gtest_main)

# The Windows back-ends' own suites, and the child program they start.
add_executable(win_test_child tests/win/child.cpp)
target_link_libraries(win_test_child PRIVATE tessaly_core)
target_link_options(win_test_child PRIVATE -municode)  # wmain: the arguments in UTF-16
add_executable(tessaly_win_tests
    tests/win/process_test.cpp
    tests/win/files_test.cpp
    tests/win/folders_test.cpp
    tests/win/installer_test.cpp
    tests/win/dialogs_test.cpp
    tests/win/measure_test.cpp
    tests/win/store_test.cpp
    tests/win/links_test.cpp)
target_link_libraries(tessaly_win_tests PRIVATE tessaly_core gtest_main)
target_compile_definitions(tessaly_win_tests PRIVATE
                           TESSALY_TEST_CHILD="$<TARGET_FILE_NAME:win_test_child>")
add_dependencies(tessaly_win_tests win_test_child)

# The build tree's resource folder, laid out as an install has it: engine\ beside the
# executables.
get_filename_component(ENGINE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/../engine ABSOLUTE)
file(CREATE_LINK ${ENGINE_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/engine SYMBOLIC)

# One run per executable: every start of wine costs seconds, so the tests are not listed one
# by one. The emulator (platform/win/wine-run) runs them.
add_test(NAME windows_portable_tests COMMAND tessaly_tests)
add_test(NAME windows_platform_tests COMMAND tessaly_win_tests)
set_tests_properties(windows_portable_tests windows_platform_tests PROPERTIES TIMEOUT 300)
