/*
 * Converts text between UTF-8 and UTF-16, fetches the system's sentence for an error code and
 * rewrites paths into extended-length form. Each converter calls the system function twice, first
 * without a buffer to learn the length, then to fill a string of exactly that size.
 */
#include "platform/win/wide.hpp"

#include <climits>

namespace tessaly::platform::win {

std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    int size = static_cast<int>(text.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrowed(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrowed.data(), length, nullptr, nullptr);
    return narrowed;
}

std::string errorText(DWORD code) {
    wchar_t* message = nullptr;
    // With the allocate flag the system writes the address of its own buffer into message, hence
    // the cast; the text is copied out before LocalFree releases it.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = length ? std::wstring(message, length) : std::wstring();
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return narrow(text);
}

std::wstring longPath(const std::filesystem::path& path) {
    std::wstring text = path.wstring();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    // Tested first, because this prefix also begins with the two backslashes that mark a network
    // path below.
    if (text.starts_with(L"\\\\?\\")) return text;
    // \\srv\share becomes \\?\UNC\srv\share.
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') return L"\\\\?\\" + text;
    return text;
}

}  // namespace tessaly::platform::win
