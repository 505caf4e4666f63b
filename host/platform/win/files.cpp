// Store file work on Windows. Every name below the root is opened on its own without following
// a reparse point (a symbolic link or a junction) and checked on the handle it gave; each folder
// on the way stays open without delete sharing, so nothing above the file can be renamed or
// swapped for a link while it is used. Names are UTF-16 throughout, and paths go to the system
// with "\\?\" so that no name is changed on the way.

#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/path_text.hpp"
#include "platform/win/wide.hpp"

namespace tessaly::platform {

namespace fs = std::filesystem;
using win::Handle;

namespace {

constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFileSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A single file name: nothing that could climb out of the folder, name another one or a stream
// of a file, and nothing the system would read differently from how it is written.
bool isOneName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) != std::string_view::npos)
        return false;
    if (std::any_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 32; })) return false;
    return name.back() != '.' && name.back() != ' ';
}

// What the handle names, asked of the handle itself.
struct Kind {
    bool ok = false;
    bool folder = false;
    bool reparse = false;
};

Kind kindOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return {};
    }
    return {true, (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
            (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

Handle openEntry(const fs::path& path, DWORD access, DWORD sharing) {
    return Handle(CreateFileW(win::longPath(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The folders from the root down to the one holding the last name of `below`, each held open;
// empty when any of them is missing or not a plain folder.
struct HeldFolders {
    std::vector<Handle> held;
    fs::path path;  // of the innermost
    explicit operator bool() const { return !held.empty(); }
};

HeldFolders openRoot(const fs::path& root) {
    HeldFolders folders;
    // The root is the host's own and taken as given, links and all.
    Handle handle(CreateFileW(win::longPath(root).c_str(), FILE_LIST_DIRECTORY, kFolderSharing,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle || !kindOf(handle.get()).folder) return folders;
    folders.held.push_back(std::move(handle));
    folders.path = root;
    return folders;
}

bool enterFolder(HeldFolders& folders, std::string_view name) {
    if (!folders || !isOneName(name)) return false;
    fs::path path = folders.path / pathFromUtf8(name);
    Handle handle = openEntry(path, FILE_LIST_DIRECTORY, kFolderSharing);
    Kind kind = handle ? kindOf(handle.get()) : Kind{};
    if (!kind.ok || !kind.folder || kind.reparse) {
        folders.held.clear();
        return false;
    }
    folders.held.push_back(std::move(handle));
    folders.path = std::move(path);
    return true;
}

HeldFolders openParentOf(const fs::path& root, std::initializer_list<std::string_view> below) {
    HeldFolders folders = openRoot(root);
    auto last = below.end() - 1;
    for (auto it = below.begin(); it != last && folders; ++it) enterFolder(folders, *it);
    return folders;
}

// Opens a plain file for reading: not a link, a folder or a device.
Handle openPlainFile(const HeldFolders& folders, std::string_view name) {
    if (!folders || !isOneName(name)) return Handle();
    Handle file = openEntry(folders.path / pathFromUtf8(name), GENERIC_READ, kFileSharing);
    Kind kind = file ? kindOf(file.get()) : Kind{};
    if (!kind.ok || kind.folder || kind.reparse) return Handle();
    return file;
}

bool writeAll(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, text.data(), piece, &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

std::wstring temporaryName(std::string_view name) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return L"." + win::widen(name) + L"-" + win::widen(suffix);
}

// Renames `from` to `to` in one step (`flags` as MoveFileExW takes them). A file or folder
// another thread or program has open cannot be moved on Windows, even when it shares deleting;
// the store's readers hold theirs for moments only, so the move is tried a few times over a
// quarter of a second.
bool moveEntry(const std::wstring& from, const std::wstring& to, DWORD flags) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        DWORD code = GetLastError();
        if (attempt == 12 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(20);
        SetLastError(code);
    }
}

std::string invalidName() { return win::errorText(ERROR_INVALID_NAME); }

// Deletes the entry at `path` and what is below it; a reparse point goes itself, never what it
// points at. The first error, or nothing.
std::optional<std::string> removeEntry(const fs::path& path, DWORD attributes) {
    const std::wstring name = win::longPath(path);
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring entry = found.cFileName;
                if (entry == L"." || entry == L"..") continue;
                if (auto error = removeEntry(path / entry, found.dwFileAttributes)) {
                    FindClose(search);
                    return error;
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    if (folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())) return std::nullopt;
    return win::lastErrorText();
}

}  // namespace

PlainText readPlainFile(const fs::path& root, std::initializer_list<std::string_view> below,
                        std::size_t limit) {
    PlainText missing{PlainText::Status::Missing, {}};
    if (below.size() == 0) return missing;
    Handle file = openPlainFile(openParentOf(root, below), *(below.end() - 1));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) return missing;
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) return {PlainText::Status::TooLarge, {}};

    // Read at most one byte past the limit: a file that grows while it is read is too large too.
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > limit) return {PlainText::Status::TooLarge, {}};
            text.resize(std::min(limit + 1, text.size() + 65536));
        }
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - filled, 1 << 20));
        DWORD got = 0;
        if (!ReadFile(file.get(), text.data() + filled, want, &got, nullptr)) return missing;
        if (got == 0) break;
        filled += got;
    }
    text.resize(filled);
    if (text.size() > limit) return {PlainText::Status::TooLarge, {}};
    return {PlainText::Status::Read, std::move(text)};
}

bool isPlainFile(const fs::path& root, std::initializer_list<std::string_view> below) {
    if (below.size() == 0) return false;
    return static_cast<bool>(openPlainFile(openParentOf(root, below), *(below.end() - 1)));
}

bool isPlainFolder(const fs::path& root, std::string_view name) {
    HeldFolders folders = openRoot(root);
    return enterFolder(folders, name);
}

std::optional<std::string> replaceFile(const fs::path& root, std::string_view name,
                                       std::string_view text) {
    HeldFolders folder = openRoot(root);
    if (!folder) return win::lastErrorText();
    if (!isOneName(name)) return invalidName();
    const std::wstring temporary = win::longPath(root / temporaryName(name));
    // CREATE_NEW: a link or anything else already of that name is never written through.
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return win::lastErrorText();
    bool written = writeAll(file.get(), text) && FlushFileBuffers(file.get());
    DWORD code = GetLastError();
    file.reset();
    if (written) {
        if (moveEntry(temporary, win::longPath(root / pathFromUtf8(name)),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return std::nullopt;
        }
        code = GetLastError();
    }
    DeleteFileW(temporary.c_str());
    return win::errorText(code);
}

std::optional<std::string> copyPlainFile(const fs::path& root,
                                         std::initializer_list<std::string_view> below,
                                         const fs::path& destination) {
    if (below.size() == 0) return invalidName();
    Handle source = openPlainFile(openParentOf(root, below), *(below.end() - 1));
    if (!source) return std::string("The page of this measurement is missing.");
    Handle target(CreateFileW(win::longPath(destination).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return win::lastErrorText();
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr)) {
            return win::lastErrorText();
        }
        if (got == 0) break;
        if (!writeAll(target.get(), std::string_view(buffer.data(), got)))
            return win::lastErrorText();
    }
    if (!FlushFileBuffers(target.get())) return win::lastErrorText();
    return std::nullopt;
}

std::optional<std::string> renameFolder(const fs::path& root, std::string_view from,
                                        std::string_view to) {
    if (!isOneName(to)) return invalidName();
    {
        HeldFolders folder = openRoot(root);
        if (!folder) return win::lastErrorText();
        if (!enterFolder(folder, from)) return win::errorText(ERROR_FILE_NOT_FOUND);
    }
    // Without MOVEFILE_REPLACE_EXISTING a folder never replaces anything.
    if (!moveEntry(win::longPath(root / pathFromUtf8(from)), win::longPath(root / pathFromUtf8(to)),
                   0)) {
        return win::lastErrorText();
    }
    return std::nullopt;
}

std::optional<std::string> removeTree(const fs::path& root, std::string_view name) {
    if (!isOneName(name)) return invalidName();
    fs::path path = root / pathFromUtf8(name);
    DWORD attributes = GetFileAttributesW(win::longPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return win::errorText(code);
    }
    return removeEntry(path, attributes);
}

std::optional<std::string> exchangeFolders(const fs::path& root, std::string_view a,
                                           std::string_view b) {
    const std::string aside = std::string(a) + "-old";
    if (auto error = renameFolder(root, b, aside)) return error;
    if (auto error = renameFolder(root, a, b)) {
        renameFolder(root, aside, b);
        return error;
    }
    return renameFolder(root, aside, a);
}

}  // namespace tessaly::platform
