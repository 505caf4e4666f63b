/*
 * Runs the portable installer on real folders, archives and symbolic links. Helpers lay out an
 * installed version 0.3.10 with its `current` link and pack a candidate package with tar; the
 * tests then install from the package bytes and look at what is on disk. A success must switch the
 * link and keep the old version until it is dropped. A refusal must leave the link and the
 * versions folder as they were, with an error that names the cause.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/installer.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using tessaly::testing::readFile;
using tessaly::testing::run;
using tessaly::testing::TempFolder;
using tessaly::testing::writeFile;

namespace {

void writeProgram(const fs::path& path, const std::string& version) {
    // A script that prints its version stands for the program, so running it through `current`
    // shows which version the link leads to.
    writeFile(path, "#!/bin/sh\necho Tessaly " + version + "\n");
    // writeFile leaves the file without execute permission, and the script is started directly.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The folder as it stands, packed.
std::string packed(const fs::path& work, const std::string& folder) {
    // The archive lies beside the folder it packs, so it does not end up inside itself. tar stores
    // symbolic links as links, which the refusal cases depend on.
    run("tar -czf " + (work / "p.tar.gz").string() + " -C " + work.string() + " " + folder);
    return readFile(work / "p.tar.gz");
}

// A package as the build makes it: one folder tessaly-{version} holding bin/tessaly.
std::string package(const fs::path& work, const std::string& folder, const std::string& version) {
    writeProgram(work / folder / "bin" / "tessaly", version);
    writeFile(work / folder / "lib" / "tessaly" / "engine" / "tessaly.py", "print()\n");
    // The engine's interpreter is the system's, as the packages link it.
    fs::create_directories(work / folder / "lib" / "tessaly" / "python" / "bin");
    // This link is absolute and leads out of the package, yet the package must install: it is the
    // exception to the refusal of outside links tested below.
    fs::create_symlink("/usr/bin/python3", work / folder / "lib/tessaly/python/bin/python3");
    return packed(work, folder);
}

// {root}/versions/0.3.10 with `current` pointing at it, as the install script leaves it.
fs::path installed(const fs::path& root) {
    writeProgram(root / "versions" / "0.3.10" / "bin" / "tessaly", "0.3.10");
    // The target is relative to root, and the tests compare the link's text with exactly this
    // form.
    fs::create_directory_symlink("versions/0.3.10", root / "current");
    // The path goes through `current` and not straight to the version folder, as a running program
    // started by the link would have it.
    return root / "current" / "bin" / "tessaly";
}

}  // namespace

TEST(PortableInstall, SwitchesCurrentToTheNewVersion) {
    TempFolder root, work;
    fs::path running = installed(root.path());
    auto installer = tessaly::platform::createInstaller(running);

    auto result = installer->install("0.4.0", package(work.path(), "tessaly-0.4.0", "0.4.0"));
    ASSERT_TRUE(result.isOk()) << result.error();
    // The result names the version's own folder, not the path through `current`.
    EXPECT_EQ(result.value(), root.path() / "versions" / "0.4.0" / "bin" / "tessaly");
    EXPECT_EQ(fs::read_symlink(root.path() / "current"), fs::path("versions/0.4.0"));
    EXPECT_EQ(run((root.path() / "current" / "bin" / "tessaly").string()), "Tessaly 0.4.0\n");
    EXPECT_TRUE(fs::exists(root.path() / "versions" / "0.4.0" / "lib/tessaly/engine/tessaly.py"));
    // The old version stays until the new one has started.
    EXPECT_TRUE(fs::exists(root.path() / "versions" / "0.3.10" / "bin" / "tessaly"));
    // Exactly the two versions: a leftover unpacking folder would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "versions"), {}), 2);

    // Made from the new program's path, as the new version would do after its start; that version
    // must survive and 0.3.10 must go.
    tessaly::platform::createInstaller(result.value())->dropOldVersions();
    EXPECT_FALSE(fs::exists(root.path() / "versions" / "0.3.10"));
    EXPECT_TRUE(fs::exists(root.path() / "versions" / "0.4.0" / "bin" / "tessaly"));
}

TEST(PortableInstall, RefusesAndLeavesTheRunningVersion) {
    struct Case {
        const char* name;
        // Builds the package inside the case's own work folder, so links made for one case cannot
        // reach another.
        std::function<std::string(const fs::path& work)> package;
        const char* error;
    };
    const Case cases[] = {
        {"not an archive", [](const fs::path&) { return std::string("not gzip"); },
         "The package could not be unpacked."},
        {"another version's folder",
         [](const fs::path& work) { return package(work, "tessaly-0.5.0", "0.5.0"); },
         "the package holds no program tessaly-0.4.0/bin/tessaly"},
        {"its bin a link to a folder outside",
         [](const fs::path& work) {
             // The link leads to a program that does exist here, so a check that merely followed
             // it would find one.
             writeProgram(work / "outside" / "tessaly", "evil");
             fs::create_directories(work / "tessaly-0.4.0");
             fs::create_directory_symlink(work / "outside", work / "tessaly-0.4.0" / "bin");
             return packed(work, "tessaly-0.4.0");
         },
         "the package holds no program tessaly-0.4.0/bin/tessaly"},
        {"its folder a link outside",
         [](const fs::path& work) {
             writeProgram(work / "outside" / "bin" / "tessaly", "evil");
             // Here the top folder itself is the link, so the path to the program leaves the
             // package at its first step.
             fs::create_directory_symlink(work / "outside", work / "tessaly-0.4.0");
             return packed(work, "tessaly-0.4.0");
         },
         "the package holds no program tessaly-0.4.0/bin/tessaly"},
        {"a library linked outside",
         [](const fs::path& work) {
             fs::create_directories(work / "tessaly-0.4.0" / "lib");
             // Seen from lib, the first .. is tessaly-0.4.0, the second the folder holding the
             // package, and the third lies above even that.
             fs::create_directory_symlink("../../..", work / "tessaly-0.4.0" / "lib" / "up");
             return package(work, "tessaly-0.4.0", "0.4.0");
         },
         "the package holds a link or file that leads out of it: tessaly-0.4.0/lib/up"},
        {"a link through a link",
         [](const fs::path& work) {
             fs::create_directories(work / "tessaly-0.4.0" / "lib");
             fs::create_directory_symlink(".", work / "tessaly-0.4.0" / "here");
             // Read as text, ../here/../x from lib comes to tessaly-0.4.0/x, inside the package.
             // Followed on disk, `here` is tessaly-0.4.0 itself, so the next .. leaves it and x
             // lies outside. A check that only tidies the text would let this through.
             fs::create_symlink("../here/../x", work / "tessaly-0.4.0" / "lib" / "x");
             return package(work, "tessaly-0.4.0", "0.4.0");
         },
         "the package holds a link or file that leads out of it: tessaly-0.4.0/lib/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root, work;
        fs::path running = installed(root.path());
        auto result =
            tessaly::platform::createInstaller(running)->install("0.4.0", c.package(work.path()));
        ASSERT_FALSE(result.isOk());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(fs::read_symlink(root.path() / "current"), fs::path("versions/0.3.10"));
        // Still one entry, so neither the refused version nor a half-unpacked folder is left
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "versions"), {}), 1);
    }
}

TEST(PortableInstall, ACopyItCannotReplaceSaysWhy) {
    TempFolder root, work;
    std::string bytes = package(work.path(), "tessaly-0.4.0", "0.4.0");

    // Laid out as the Debian package is: no versions, no current link.
    writeProgram(root.path() / "usr" / "bin" / "tessaly", "0.3.10");
    auto system = tessaly::platform::createInstaller(root.path() / "usr" / "bin" / "tessaly");
    auto refused = system->install("0.4.0", bytes);
    ASSERT_FALSE(refused.isOk());
    EXPECT_NE(refused.error().find("cannot replace itself"), std::string::npos);

    // A portable install the user cannot write.
    fs::path running = installed(root.path() / "home");
    // Root may write whatever the permission bits say, so the refusal cannot be provoked there.
    if (geteuid() != 0) {
        chmod((root.path() / "home").c_str(), 0555);
        // Both folders are closed: `current` lives in home, the new version's folder would go into
        // versions.
        chmod((root.path() / "home" / "versions").c_str(), 0555);
        auto locked = tessaly::platform::createInstaller(running)->install("0.4.0", bytes);
        // Permissions come back before the assertions, since a failed ASSERT leaves the test at
        // once and TempFolder reopens only its top folder when cleaning up.
        chmod((root.path() / "home" / "versions").c_str(), 0755);
        chmod((root.path() / "home").c_str(), 0755);
        ASSERT_FALSE(locked.isOk());
        EXPECT_NE(locked.error().find("cannot be written"), std::string::npos) << locked.error();
        EXPECT_EQ(fs::read_symlink(root.path() / "home" / "current"), fs::path("versions/0.3.10"));
    }
}
