// Installing an update on Windows: the portable layout's switch of `current`, and the .msi's
// passive command line.

#include "platform/installer.hpp"

#include <gtest/gtest.h>

#include "platform/win/portable_install.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::platform::win;
using tessaly::testing::readFile;
using tessaly::testing::WinTempFolder;
using tessaly::testing::writeFile;

namespace {

// {root}\versions\0.3.10\tessaly.exe with `current` naming it, as an install leaves it.
fs::path installed(const fs::path& root) {
    // Nothing in these tests starts this file, so short text can stand in for a real program.
    // Writing it also creates the version's folder, because writeFile makes missing parent
    // folders.
    writeFile(root / "versions" / "0.3.10" / "tessaly.exe", "old");
    // The file holds the bare version name with no line ending, the same form the switch is later
    // expected to leave.
    writeFile(root / "current", "0.3.10");
    return root / "versions" / "0.3.10" / "tessaly.exe";
}

}  // namespace

TEST(WindowsInstall, KnowsAPortableInstallByItsLayout) {
    WinTempFolder root, loose;
    fs::path running = installed(root.path());
    EXPECT_EQ(portableRoot(running), root.path());
    EXPECT_EQ(currentVersion(root.path()), "0.3.10");

    // A program with neither a `versions` folder above it nor a `current` file belongs to no
    // portable install.
    writeFile(loose.path() / "tessaly.exe", "");
    EXPECT_EQ(portableRoot(loose.path() / "tessaly.exe"), std::nullopt);
    // The same running path that gave a root above now gives none, so the folder names alone do
    // not make an install: `current` must be there too.
    fs::remove(root.path() / "current");
    EXPECT_EQ(portableRoot(running), std::nullopt);

    // Creating an installer for a loose program works; the refusal comes as the error of
    // install(). The blank after \x04 ends the hex escape, which would otherwise take in the "a"
    // that follows.
    auto installer = platform::createInstaller(loose.path() / "tessaly.exe");
    auto refused = installer->install("0.4.0", "PK\x03\x04 a zip");
    ASSERT_FALSE(refused.isOk());
    EXPECT_NE(refused.error().find("not a portable install"), std::string::npos);
}

TEST(WindowsInstall, PlacesTheNewVersionAndSwitchesCurrentInOneStep) {
    WinTempFolder root, work;
    fs::path running = installed(root.path());
    writeFile(work.path() / "tessaly-0.4.0" / "tessaly.exe", "new");
    writeFile(work.path() / "tessaly-0.4.0" / "engine" / "tessaly.py", "print()\n");

    // Placing only fills versions\0.4.0 and answers with the new program's path. `current` still
    // names 0.3.10 afterwards, so an update that stops between the two steps leaves the old
    // version in use.
    auto placed = placeVersion(root.path(), "0.4.0", work.path() / "tessaly-0.4.0", running);
    ASSERT_TRUE(placed.isOk()) << placed.error();
    EXPECT_EQ(placed.value(), root.path() / "versions" / "0.4.0" / "tessaly.exe");
    EXPECT_EQ(currentVersion(root.path()), "0.3.10") << "nothing switched before the switch";

    // The answer here is an optional error, the reverse of a Result: no value means the switch
    // worked.
    auto switched = switchCurrent(root.path(), "0.4.0");
    ASSERT_FALSE(switched.has_value()) << *switched;
    EXPECT_EQ(readFile(root.path() / "current"), "0.4.0");
    EXPECT_EQ(currentVersion(root.path()), "0.4.0");
    EXPECT_EQ(readFile(root.path() / "versions" / "0.4.0" / "engine" / "tessaly.py"), "print()\n");

    // `current` names 0.4.0 by now, yet 0.3.10 is still refused because `running` lies in that
    // version's folder.
    EXPECT_FALSE(placeVersion(root.path(), "0.3.10", work.path() / "tessaly-0.4.0", running).isOk())
        << "the running version is never replaced";
    // This package has no tessaly.exe at its top, so it cannot become a version.
    writeFile(work.path() / "empty" / "README", "");
    EXPECT_FALSE(placeVersion(root.path(), "0.5.0", work.path() / "empty", running).isOk());
    // As a folder name under `versions`, ".." would lead back to the install's root.
    EXPECT_FALSE(placeVersion(root.path(), "..", work.path() / "tessaly-0.4.0", running).isOk());
}

TEST(WindowsInstall, DropsVersionsNeitherCurrentNorRunning) {
    WinTempFolder root;
    fs::path running = installed(root.path());
    writeFile(root.path() / "versions" / "0.4.0" / "tessaly.exe", "new");
    writeFile(root.path() / "versions" / "0.2.0" / "tessaly.exe", "older");
    // The running program stays in 0.3.10 while `current` moves to 0.4.0, as after an update
    // without a restart. Both must survive, and only 0.2.0 is left to drop.
    writeFile(root.path() / "current", "0.4.0");
    platform::createInstaller(running)->dropOldVersions();
    EXPECT_TRUE(fs::exists(root.path() / "versions" / "0.4.0"));
    EXPECT_TRUE(fs::exists(root.path() / "versions" / "0.3.10"));
    EXPECT_FALSE(fs::exists(root.path() / "versions" / "0.2.0"));
}

TEST(WindowsInstall, AnMsiRunsPassivelyAndItsStatusDecides) {
    // The length is given by hand: eight leading bytes and the four of "rest" make 12.
    EXPECT_TRUE(isMsiPackage(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12)));
    EXPECT_FALSE(isMsiPackage("PK\x03\x04"));
    const fs::path msi = fs::path(L"C:\\Users\\A\u00e9\\AppData\\Local\\Temp\\tessaly-0.4.0.msi");
    EXPECT_EQ(msiArguments(msi),
              (std::vector<std::string>{"/i", utf8Of(msi), "/passive", "/norestart"}));
    EXPECT_TRUE(msiSucceeded(0));
    // Windows Installer reports 3010 when the install worked but a restart is still due, which
    // /norestart leaves to the user.
    EXPECT_TRUE(msiSucceeded(3010));
    EXPECT_FALSE(msiSucceeded(1602));  // cancelled
    EXPECT_FALSE(msiSucceeded(1603));  // failed
}

TEST(WindowsInstall, RefusesAPackageHoldingALink) {
    WinTempFolder root, work, elsewhere;
    fs::path running = installed(root.path());
    writeFile(work.path() / "tessaly-0.4.0" / "tessaly.exe", "new");
    fs::create_directories(work.path() / "tessaly-0.4.0" / "engine");
    // The link sits two levels down and leads out of the package, so the check has to look through
    // the whole tree and not just its top.
    if (!tessaly::testing::makeFolderLink(work.path() / "tessaly-0.4.0" / "engine" / "data",
                                          elsewhere.path())) {
        GTEST_SKIP() << "this system makes neither symbolic links nor junctions (Wine 8 only "
                        "pretends to), so a package holding one cannot be shown here";
    }
    auto placed = placeVersion(root.path(), "0.4.0", work.path() / "tessaly-0.4.0", running);
    ASSERT_FALSE(placed.isOk());
    EXPECT_EQ(placed.error(), "the package holds links");
    EXPECT_EQ(currentVersion(root.path()), "0.3.10");
}
