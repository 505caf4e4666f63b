#include "platform/links.hpp"

// The shell's headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/win/wide.hpp"

namespace tessaly::platform {

std::optional<std::string> openInBrowser(const std::string& url) {
    const std::wstring address = win::widen(url);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // No dialog of the system's own: the page shows the error sentence.
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = address.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&request)) return std::nullopt;
    return win::lastErrorText();
}

}  // namespace tessaly::platform
