#include "runner/failure.hpp"

namespace tessaly::runner {

namespace {

constexpr std::size_t kLongestLineShown = 240;

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The first `count` characters, never cutting a UTF-8 sequence in two.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

std::string_view lastSaidLine(std::string_view text) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = trim(text.substr(start, end - start));
        if (!line.empty()) last = line;
        start = end + 1;
    }
    return last;
}

}  // namespace

std::string gitMissingMessage() {
    return "Measuring needs git, and this computer does not have it. Install it from " +
           std::string(kGitSite) + ", then measure again.";
}

std::string signInMessage() {
    return "GitHub did not let git in. Either nothing is at that address, or the repository is "
           "private and git on this computer is not signed in to GitHub. To sign it in, run `gh "
           "auth login` in a terminal (GitHub's command, from " +
           std::string(kGitHubCliSite) +
           ") and answer yes when it asks to sign in git too; then measure again. Or clone the "
           "repository yourself and measure the folder.";
}

std::string failureMessage(std::string_view errorText) {
    if (holds(errorText, "could not read Username") || holds(errorText, "Authentication failed")) {
        return signInMessage();
    }
    if (holds(errorText, "not found") && holds(errorText, "repository")) {
        return "Git found no repository at that address. Check it.";
    }
    if (holds(errorText, "Could not resolve host") || holds(errorText, "unable to access")) {
        return "This computer could not reach that address. Check the address and the connection.";
    }
    if (holds(errorText, "not a git repository")) return "That folder is not a git repository.";
    if (holds(errorText, "tessaly: the repository has no commits yet")) {
        return "That repository has no commits yet, so there is nothing to measure.";
    }
    auto line = lastSaidLine(errorText);
    if (line.empty()) return "The measurement stopped without saying why.";
    return "The measurement stopped. The last thing it said: " +
           std::string(firstCharacters(line, kLongestLineShown));
}

}  // namespace tessaly::runner
