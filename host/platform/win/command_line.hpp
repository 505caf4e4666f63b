#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform::win {

// One argument written so that the C runtime's parser (CommandLineToArgvW's rules) reads it
// back unchanged: quoted when it is empty or holds a blank or a quote, with the backslashes
// before a quote doubled.
std::wstring quoteArgument(std::wstring_view argument);

// The program and its arguments (UTF-8) as one command line.
std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& arguments);

// "NAME=value" entries (UTF-8) as an environment block: sorted by name without regard to case,
// as the system expects, each ended by a NUL and the block by one more.
std::wstring environmentBlock(const std::vector<std::string>& entries);

}  // namespace tessaly::platform::win
