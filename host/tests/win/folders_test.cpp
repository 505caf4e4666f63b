// Where the Windows host keeps things, and the engine's paths in its resource folder.

#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "runner/engine_command.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;

TEST(WindowsFolders, TheStoreAndCacheAreUnderLocalAppData) {
    auto data = platform::userDataFolder();
    ASSERT_TRUE(data.isOk()) << data.error();
    EXPECT_TRUE(data.value().is_absolute());
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    // Must stop the test here, as a path cannot be built from a null pointer.
    ASSERT_NE(local, nullptr);
    // Asks whether both name the same folder on disk, so a different spelling of the path does not
    // matter.
    EXPECT_TRUE(fs::equivalent(data.value(), fs::path(local)));
    // Store and cache share one folder on Windows.
    EXPECT_EQ(platform::userCacheFolder().value(), data.value());
}

TEST(WindowsFolders, TheResourceFolderIsBesideTheExecutableWithTheEngineInIt) {
    auto executable = platform::executableFolder();
    ASSERT_TRUE(executable.isOk()) << executable.error();
    // Ties the test to the name its own program is built under.
    EXPECT_TRUE(fs::exists(executable.value() / "tessaly_win_tests.exe"));

    auto resources = platform::resourceFolder();
    ASSERT_TRUE(resources.isOk()) << resources.error();
    EXPECT_EQ(resources.value(), executable.value());
    auto paths = runner::enginePaths(resources.value());
    EXPECT_EQ(paths.interpreter, resources.value() / "python" / "python.exe");
    EXPECT_EQ(paths.script, resources.value() / "engine" / "tessaly.py");
    // The engine's script has to lie beside the test program, or this fails.
    EXPECT_TRUE(fs::is_regular_file(paths.script));

    // The engine gets its paths as UTF-8, whatever the folder is called.
    const fs::path scratch = fs::path(L"C:\\Users\\J\u00f6rg \U0001F600\\.measuring-1-2");
    auto command = runner::engineCommand(paths, "https://example.invalid/r", scratch, {});
    // Counted from zero without the program itself, argument 8 is the value after --out. Turning
    // it back into a path shows that the umlaut and the emoji survive both ways.
    EXPECT_EQ(command.arguments.at(8), utf8Of(scratch / "measurement.html"));
    EXPECT_EQ(pathFromUtf8(command.arguments.at(8)), scratch / "measurement.html");
}
