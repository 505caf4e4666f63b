// Store file work on Windows: names in UTF-16, handles checked, reparse points refused, files
// replaced in one step.

#include <gtest/gtest.h>

// The shell's headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/win/wide.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::platform;
using tessaly::testing::kWideName;
using tessaly::testing::readFile;
using tessaly::testing::WinTempFolder;
using tessaly::testing::writeFile;

namespace tessaly::testing {

namespace {

// REPARSE_DATA_BUFFER's mount point form, which MinGW's headers leave out.
bool makeJunction(const fs::path& link, const fs::path& target) {
    // A junction is an empty folder that is given reparse data, so the folder comes first. This
    // fails if the path is already taken.
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // Backup semantics are what lets CreateFileW open a folder at all.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::wstring substitute = L"\\??\\" + target.wstring();
    std::wstring print = target.wstring();
    // 8 bytes of header, 8 for the names' offsets and lengths, then both names with a closing zero
    // each, two bytes a character. For C:\t that is 8 + 8 + (8 + 4 + 2) * 2 = 44. The vector
    // starts zeroed, which supplies the closing zeros and the reserved field.
    std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * 2);
    auto* words = reinterpret_cast<USHORT*>(buffer.data());
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    // The length leaves out the 8 header bytes: 36 of the 44 in the example.
    words[2] = static_cast<USHORT>(buffer.size() - 8);
    words[4] = 0;
    words[5] = static_cast<USHORT>(substitute.size() * 2);
    // Offsets and lengths are in bytes, offsets count from the start of the names, and lengths
    // leave out the closing zero. For C:\t the four values are 0, 16, 18 and 8.
    words[6] = static_cast<USHORT>(substitute.size() * 2 + 2);
    words[7] = static_cast<USHORT>(print.size() * 2);
    auto* names = reinterpret_cast<wchar_t*>(buffer.data() + 16);
    substitute.copy(names, substitute.size());
    // The extra 1 steps over the first name's closing zero and must agree with the offset in
    // words[6].
    print.copy(names + substitute.size() + 1, print.size());
    DWORD returned = 0;
    BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    // Takes the plain folder away again, so a failed link does not pass for a folder.
    if (!made) RemoveDirectoryW(link.c_str());
    return made;
}

bool isReparsePoint(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check a missing path would
    // look like a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// Tries a symbolic link first, then a junction, which needs no special right. Each is looked at on
// disk afterwards, because a call can report success without having made a link.
bool makeFolderLink(const fs::path& link, const fs::path& target) {
    if (CreateSymbolicLinkW(
            link.c_str(), target.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        isReparsePoint(link)) {
        return true;
    }
    // Clears what the first attempt may have left, since makeJunction() needs the path free.
    RemoveDirectoryW(link.c_str());
    return makeJunction(link, target) && isReparsePoint(link);
}

}  // namespace tessaly::testing

TEST(WindowsFiles, ReadsNamesOutsideTheBasicPlaneAndKeepsToTheLimit) {
    WinTempFolder root;
    const std::string file = "\xF0\x9D\x84\x9E.json";  // 𝄞.json
    writeFile(root.path() / pathFromUtf8(kWideName) / "code" / pathFromUtf8(file), "12345");

    // The limit is inclusive: five bytes pass with a limit of 5 and are too large with 4.
    auto read = readPlainFile(root.path(), {kWideName, "code", file}, 5);
    EXPECT_EQ(read.status, PlainText::Status::Read);
    EXPECT_EQ(read.text, "12345");
    EXPECT_EQ(readPlainFile(root.path(), {kWideName, "code", file}, 4).status,
              PlainText::Status::TooLarge);
    EXPECT_TRUE(isPlainFile(root.path(), {kWideName, "code", file}));
    EXPECT_TRUE(isPlainFolder(root.path(), kWideName));
    // The name reached the disk as itself, not as its bytes in the narrow code page.
    EXPECT_TRUE(fs::exists(root.path() / fs::path(L"r\u00e4um-\U0001F600-\U0001D11E")));
}

TEST(WindowsFiles, RefusesWhatIsNotOnePlainName) {
    WinTempFolder root;
    writeFile(root.path() / "kept" / "meta.json", "{}");
    // The stream and outside.json really exist, so Missing below means the name was refused and
    // not that there was nothing to find.
    writeFile(root.path() / "kept" / "meta.json:hidden", "stream");
    writeFile(root.path() / "outside.json", "{}");
    const fs::path& r = root.path();
    const std::vector<std::pair<const char*, PlainText>> cases = {
        {"a folder where a file should be", readPlainFile(r, {"kept"}, 1024)},
        {"a file where a folder should be", readPlainFile(r, {"outside.json", "x"}, 1024)},
        {"climbing out", readPlainFile(r, {"kept", "..", "outside.json"}, 1024)},
        {"a separator inside a name", readPlainFile(r, {"kept\\..\\outside.json"}, 1024)},
        {"the other separator", readPlainFile(r, {"kept/meta.json"}, 1024)},
        {"an alternate data stream", readPlainFile(r, {"kept", "meta.json:hidden"}, 1024)},
        {"a name the system would trim", readPlainFile(r, {"kept", "meta.json."}, 1024)},
        {"a device", readPlainFile(r, {"kept", "NUL"}, 1024)},
    };
    for (const auto& [why, read] : cases) EXPECT_EQ(read.status, PlainText::Status::Missing) << why;
    // replaceFile() answers an error or nothing, so a value here is the refusal.
    EXPECT_TRUE(replaceFile(root.path(), "a\\b", "x").has_value());
    EXPECT_TRUE(replaceFile(root.path(), "kept:stream", "x").has_value());
}

TEST(WindowsFiles, ReplacesWholeWhileAReaderHoldsTheOldFileForAMoment) {
    WinTempFolder root;
    writeFile(root.path() / "last", "old");
    // A reader as the store's own: it shares deleting, reads, and lets go soon after.
    HANDLE reader = CreateFileW((root.path() / "last").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string seen;
    // The handle is open before the thread starts and stays open for 60 ms after the read, so the
    // replacement meets a file in use.
    std::thread reading([&] {
        char buffer[8] = {};
        DWORD got = 0;
        ReadFile(reader, buffer, sizeof buffer, &got, nullptr);
        seen.assign(buffer, got);
        Sleep(60);
        CloseHandle(reader);
    });
    auto error = replaceFile(root.path(), "last", "new " + kWideName);
    // Joined before the first ASSERT: leaving the test with the thread still joinable would end
    // the program, and `seen` may only be read once the thread is done.
    reading.join();
    ASSERT_FALSE(error.has_value()) << *error;
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(readFile(root.path() / "last"), "new " + kWideName);
    // Lists the folder because a temporary file left behind would not show in the content of
    // "last".
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(root.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{root.path() / "last"}) << "no temporary file stays";
}

TEST(WindowsFiles, RenamesFoldersWithoutReplacingAndCopiesToWideNames) {
    WinTempFolder root;
    writeFile(root.path() / ".measuring-1-2" / "measurement.html", "<p>page</p>");
    writeFile(root.path() / "taken" / "measurement.html", "other");
    // Both calls must fail, and the first must leave its source in place, as the rename further
    // down uses it again.
    EXPECT_TRUE(renameFolder(root.path(), ".measuring-1-2", "taken").has_value());
    EXPECT_TRUE(renameFolder(root.path(), "missing", "free").has_value());
    // A reader in the folder for a moment (the store reading a kept file) does not stop it.
    HANDLE reader =
        CreateFileW((root.path() / ".measuring-1-2" / "measurement.html").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Windows can refuse to rename a folder while a file in it is open, so the rename has to
    // outlast the 60 ms this handle is held.
    std::thread letGo([reader] {
        Sleep(60);
        CloseHandle(reader);
    });
    auto renamed = renameFolder(root.path(), ".measuring-1-2", kWideName);
    letGo.join();
    ASSERT_FALSE(renamed.has_value()) << *renamed;

    // The source is given as a root and checked names, the destination as one full path.
    const fs::path destination = root.path() / pathFromUtf8("tessaly-" + kWideName + ".html");
    auto copied = copyPlainFile(root.path(), {kWideName, "measurement.html"}, destination);
    ASSERT_FALSE(copied.has_value()) << *copied;
    EXPECT_EQ(readFile(destination), "<p>page</p>");
}

TEST(WindowsFiles, RemovesATreeWithReadOnlyFiles) {
    WinTempFolder root;
    writeFile(root.path() / ".removing-x" / "code" / "0.json", "{}");
    // Windows does not delete a read-only file as it is, so removeTree() has to cope with the
    // attribute.
    SetFileAttributesW((root.path() / ".removing-x" / "code" / "0.json").c_str(),
                       FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(removeTree(root.path(), ".removing-x").has_value());
    EXPECT_FALSE(fs::exists(root.path() / ".removing-x"));
    // A tree that is not there counts as removed, not as an error.
    EXPECT_FALSE(removeTree(root.path(), "never-there").has_value());
}

TEST(WindowsFiles, ReparsePointsAreNotFilesOfOursAndAreRemovedThemselves) {
    WinTempFolder root, elsewhere;
    writeFile(elsewhere.path() / "measurement.json", "private");
    fs::create_directories(root.path() / "kept");
    // One link sits directly in the root and one inside a plain folder, so both the first name and
    // a later one on the way are tried.
    if (!tessaly::testing::makeFolderLink(root.path() / "linked", elsewhere.path()) ||
        !tessaly::testing::makeFolderLink(root.path() / "kept" / "code", elsewhere.path())) {
        GTEST_SKIP() << "this system makes neither symbolic links nor junctions (Wine 8 only "
                        "pretends to), so reparse points cannot be shown here";
    }
    EXPECT_FALSE(isPlainFolder(root.path(), "linked"));
    EXPECT_EQ(readPlainFile(root.path(), {"linked", "measurement.json"}, 1024).status,
              PlainText::Status::Missing);
    EXPECT_FALSE(isPlainFile(root.path(), {"kept", "code", "measurement.json"}));
    // The refused rename leaves "linked" under its old name for the removal below.
    EXPECT_TRUE(renameFolder(root.path(), "linked", "moved").has_value());

    // The link inside "kept" has to go without being followed; the last check shows that the file
    // behind it is still there.
    EXPECT_FALSE(removeTree(root.path(), "kept").has_value());
    EXPECT_FALSE(removeTree(root.path(), "linked").has_value());
    EXPECT_FALSE(fs::exists(root.path() / "kept"));
    EXPECT_EQ(readFile(elsewhere.path() / "measurement.json"), "private");
}
