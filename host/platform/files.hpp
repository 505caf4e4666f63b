#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

// File work inside a folder whose contents anything may have written (the measurement store):
// every name below the folder must be a real file or folder, never a link, a device or a pipe,
// and is checked on the opened object itself, so nothing can be swapped in between a check and
// its use. The folder itself is the host's own and is taken as given.

struct PlainText {
    // Missing also stands for a link, a pipe, a folder where a file should be, or a read error:
    // none of them is a file of ours.
    enum class Status { Read, Missing, TooLarge };
    Status status;
    std::string text;
};

// Reads root/below[0]/…/below[n-1], at most `limit` bytes.
PlainText readPlainFile(const std::filesystem::path& root,
                        std::initializer_list<std::string_view> below, std::size_t limit);

// True when root/below… is a plain file (opened, not read).
bool isPlainFile(const std::filesystem::path& root, std::initializer_list<std::string_view> below);

// True when root/name is a folder and not a link to one.
bool isPlainFolder(const std::filesystem::path& root, std::string_view name);

// Writes root/name whole or not at all: a new file beside it, then renamed over it, so a link,
// a pipe or a half-written file there is replaced, never written through. The error text, or
// nothing.
std::optional<std::string> replaceFile(const std::filesystem::path& root, std::string_view name,
                                       std::string_view text);

// Copies the plain file root/below… to `destination` (a place the user chose, taken as given),
// replacing a file there. The error text, or nothing.
std::optional<std::string> copyPlainFile(const std::filesystem::path& root,
                                         std::initializer_list<std::string_view> below,
                                         const std::filesystem::path& destination);

// Renames the plain folder root/from to root/to in one step; fails when `from` is not a plain
// folder or `to` exists. The error text, or nothing.
std::optional<std::string> renameFolder(const std::filesystem::path& root, std::string_view from,
                                        std::string_view to);

// Deletes root/name with everything below it, never following a link: a link or junction on
// the way is removed itself, never what it points at. Nothing there is no error. The first error
// text, or nothing.
std::optional<std::string> removeTree(const std::filesystem::path& root, std::string_view name);

// Swaps the plain folders root/a and root/b: each name always names a whole folder, the old one
// or the new. In one step on Linux; on Windows, which has no such step, b is first renamed to
// "{a}-old" and put back when a cannot take its place. The error text, or nothing.
std::optional<std::string> exchangeFolders(const std::filesystem::path& root, std::string_view a,
                                           std::string_view b);

}  // namespace tessaly::platform
