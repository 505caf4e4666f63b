#include "platform/win/command_line.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win/wide.hpp"

namespace tessaly::platform::win {

std::wstring quoteArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is doubled and the
        // quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
    quoted.push_back(L'"');
    return quoted;
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& arguments) {
    // The program's own name is read by simpler rules (up to the next quote), and no file name
    // holds a quote, so it is only wrapped.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& argument : arguments) line += L" " + quoteArgument(widen(argument));
    return line;
}

std::wstring environmentBlock(const std::vector<std::string>& entries) {
    std::vector<std::wstring> wide;
    for (const std::string& entry : entries) wide.push_back(widen(entry));
    auto name = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=')); };
    std::stable_sort(wide.begin(), wide.end(), [&](const std::wstring& a, const std::wstring& b) {
        std::wstring left = name(a), right = name(b);
        return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                    static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : wide) {
        block += entry;
        block.push_back(L'\0');
    }
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace tessaly::platform::win
