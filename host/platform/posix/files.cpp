// Store file work on POSIX systems: every name below the root is opened relative to its folder
// with O_NOFOLLOW and checked with fstat on what was opened.

#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

// Reads, replaces, copies, renames and removes entries under a root folder. Descriptor owns one
// open descriptor and closes it when destroyed; an empty one (-1) stands for a failed open. The
// opening helpers accept an empty folder and hand back another empty one, so a caller can walk
// several levels and test only the final result. Reading and copying go down through openParentOf
// to openPlainFile, while replacing, renaming and exchanging work on names directly in the root.
// Operations that change something return nothing on success and an error text otherwise, taken
// from errno before a later call can overwrite it.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the old descriptor to `other`, whose destructor closes it; assigning a
    // temporary therefore closes the previous one at the end of that statement.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string errorText(int code) { return std::strerror(code); }

// A single file name: nothing that could climb out of the folder or name another one.
bool isOneName(std::string_view name) {
    // An embedded NUL is refused because c_str() would end there and the system would see a
    // shorter name than the one checked.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Descriptor openRoot(const fs::path& root) {
    // The root may itself be reached through a symbolic link; only the names below it are opened
    // with O_NOFOLLOW.
    return Descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Descriptor openFolderIn(const Descriptor& folder, std::string_view name) {
    if (!folder || !isOneName(name)) return Descriptor();
    return Descriptor(::openat(folder.get(), std::string(name).c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder that holds the last name of `below`, walked down from the root.
Descriptor openParentOf(const fs::path& root, std::initializer_list<std::string_view> below) {
    Descriptor folder = openRoot(root);
    // `below` must not be empty, or this points before its start; callers test for that first.
    auto last = below.end() - 1;
    // For {"a", "b", "c.txt"} this opens a, then b inside it, and returns b. Each parent stays
    // open until its child has been opened, and the walk stops at the first failure with an empty
    // result.
    for (auto it = below.begin(); it != last && folder; ++it) folder = openFolderIn(folder, *it);
    return folder;
}

// Opens a plain file for reading; a pipe opens without waiting for a writer and is then refused.
Descriptor openPlainFile(const Descriptor& folder, std::string_view name, struct stat& info) {
    if (!folder || !isOneName(name)) return Descriptor();
    Descriptor file(::openat(folder.get(), std::string(name).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The check looks at the opened descriptor, not the name, so swapping the name afterwards
    // cannot change which file was judged. `info` also gives the caller the size.
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Descriptor();
    return file;
}

bool writeAll(int fd, std::string_view text) {
    // write may accept only part of the text, so the loop drops what was taken and goes on; an
    // empty text succeeds without a call.
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string temporaryName(std::string_view name) {
    // One generator per thread, so concurrent callers need no lock.
    static thread_local std::mt19937_64 random(std::random_device{}());
    // Sixteen hex digits and the terminating NUL; "a.txt" becomes ".a.txt-" followed by the
    // digits.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    std::string temporary;
    temporary.reserve(name.size() + sizeof suffix + 2);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "." + std::string&&.
    temporary.append(".").append(name).append("-").append(suffix);
    return temporary;
}

}  // namespace

PlainText readPlainFile(const fs::path& root, std::initializer_list<std::string_view> below,
                        std::size_t limit) {
    PlainText missing{PlainText::Status::Missing, {}};
    if (below.size() == 0) return missing;
    Descriptor folder = openParentOf(root, below);
    struct stat info {};
    Descriptor file = openPlainFile(folder, *(below.end() - 1), info);
    if (!file) return missing;
    // Refuses by the reported size before allocating anything; a file of exactly `limit` bytes is
    // still accepted.
    if (static_cast<std::uint64_t>(info.st_size) > limit) return {PlainText::Status::TooLarge, {}};

    // Read at most one byte past the limit: a file that grows while it is read is too large too.
    std::string text;
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > limit) return {PlainText::Status::TooLarge, {}};
            // With a limit of 100 and a 40-byte file, the buffer grows from 40 to 101. Normally
            // the next read returns 0 and the text is cut back to 40; if the file has grown to
            // fill all 101, the check above reports it as too large.
            text.resize(std::min(limit + 1, text.size() + 65536));
        }
        ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        // A read error is reported as Missing too, so callers cannot tell the two apart.
        if (got < 0) return missing;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    if (text.size() > limit) return {PlainText::Status::TooLarge, {}};
    return {PlainText::Status::Read, std::move(text)};
}

bool isPlainFile(const fs::path& root, std::initializer_list<std::string_view> below) {
    if (below.size() == 0) return false;
    struct stat info {};
    return static_cast<bool>(openPlainFile(openParentOf(root, below), *(below.end() - 1), info));
}

bool isPlainFolder(const fs::path& root, std::string_view name) {
    return static_cast<bool>(openFolderIn(openRoot(root), name));
}

std::optional<std::string> replaceFile(const fs::path& root, std::string_view name,
                                       std::string_view text) {
    Descriptor folder = openRoot(root);
    if (!folder) return errorText(errno);
    if (!isOneName(name)) return errorText(EINVAL);
    std::string temporary = temporaryName(name);
    // The temporary file lies in the same folder as its target, so the rename stays within one
    // file system and replaces the old file in one step. O_EXCL makes a name already in use an
    // error instead of overwriting it.
    Descriptor file(::openat(folder.get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) return errorText(errno);
    // The data is synced before the rename, so the final name is not given to contents that have
    // yet to reach the disk.
    bool written = writeAll(file.get(), text) && ::fsync(file.get()) == 0;
    int code = errno;
    file = Descriptor();
    if (!written ||
        ::renameat(folder.get(), temporary.c_str(), folder.get(), std::string(name).c_str()) != 0) {
        // Taken before unlinkat, which may set errno itself.
        if (written) code = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return errorText(code);
    }
    return std::nullopt;
}

std::optional<std::string> copyPlainFile(const fs::path& root,
                                         std::initializer_list<std::string_view> below,
                                         const fs::path& destination) {
    if (below.size() == 0) return errorText(EINVAL);
    Descriptor folder = openParentOf(root, below);
    struct stat info {};
    Descriptor source = openPlainFile(folder, *(below.end() - 1), info);
    if (!source) return std::string("The page of this measurement is missing.");
    Descriptor target(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!target) return errorText(errno);
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errorText(errno);
        if (got == 0) break;
        if (!writeAll(target.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
            return errorText(errno);
        }
    }
    // EINVAL means the destination does not support syncing, as with some special files, and does
    // not count as a failed copy.
    if (::fsync(target.get()) != 0 && errno != EINVAL) return errorText(errno);
    return std::nullopt;
}

std::optional<std::string> renameFolder(const fs::path& root, std::string_view from,
                                        std::string_view to) {
    Descriptor folder = openRoot(root);
    if (!folder) return errorText(errno);
    if (!isOneName(to) || !openFolderIn(folder, from)) return errorText(ENOENT);
    // RENAME_NOREPLACE makes an existing `to` an error; a plain rename would silently replace an
    // empty folder.
    if (::renameat2(folder.get(), std::string(from).c_str(), folder.get(), std::string(to).c_str(),
                    RENAME_NOREPLACE) != 0) {
        return errorText(errno);
    }
    return std::nullopt;
}

std::optional<std::string> removeTree(const fs::path& root, std::string_view name) {
    // An empty name or ".." would make the removal below act on the root itself or its parent. A
    // name that does not exist counts as success.
    if (!isOneName(name)) return errorText(EINVAL);
    std::error_code error;
    fs::remove_all(root / std::string(name), error);  // removes links, never follows them
    if (error) return error.message();
    return std::nullopt;
}

std::optional<std::string> exchangeFolders(const fs::path& root, std::string_view a,
                                           std::string_view b) {
    Descriptor folder = openRoot(root);
    if (!folder) return errorText(errno);
    if (!openFolderIn(folder, a) || !openFolderIn(folder, b)) return errorText(ENOENT);
    // Both folders must exist; they trade names in one step, so neither name is ever absent in
    // between.
    if (::renameat2(folder.get(), std::string(a).c_str(), folder.get(), std::string(b).c_str(),
                    RENAME_EXCHANGE) != 0) {
        return errorText(errno);
    }
    return std::nullopt;
}

}  // namespace tessaly::platform
