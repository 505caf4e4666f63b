#pragma once

// What every Windows back-end shares: UTF-8 (the host's text) to UTF-16 (the system's) and
// back, the system's error sentences, and handles that close themselves.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::platform::win {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The system's sentence for an error code, without its trailing line end.
std::string errorText(DWORD code);

// The same for the calling thread's last error.
inline std::string lastErrorText() { return errorText(GetLastError()); }

// A path in the form that reaches the file system unchanged: "\\?\" before a drive path, so no
// name is trimmed of trailing dots or blanks, taken for a device, or cut at 260 characters.
std::wstring longPath(const std::filesystem::path& path);

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace tessaly::platform::win
