/*
 * Turns the error text of a failed measurement into one message for the user. Known phrases are
 * tried in a fixed order and the first match decides. When none fits, the message quotes git's own
 * first telling line, or failing that the last line with anything on it. Quoted lines are
 * shortened, and text with no words at all still gets a sentence.
 */
#include "runner/failure.hpp"

#include "core/blanks.hpp"

namespace tessaly::runner {

namespace {

constexpr std::size_t kLongestLineShown = 240;

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first `count` characters, never cutting a UTF-8 sequence in two.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    // `i` counts bytes and `seen` counts characters. Bytes of the form 10xxxxxx continue a
    // character and are taken along with its first byte: for "aé", three bytes long, a count of 2
    // gives `i` = 3.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

std::string lastSaidLine(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    // The bound includes the size itself, so text ending in a newline gives one last empty line,
    // which is skipped. After the final line `start` is one past the size and the loop ends.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = trimBlanks(text.substr(start, end - start));
        if (!line.empty()) last = line;
        start = end + 1;
    }
    return last;
}

// git says why first ("ssh: connect to host x port 22: Connection refused") and then what did
// not happen because of it; these are the follow-ups that explain nothing by themselves.
constexpr std::string_view kFollowUps[] = {
    "Could not read from remote repository",
    "the remote end hung up unexpectedly",
    "early EOF",
    "index-pack failed",
    "fetch-pack: invalid index-pack output",
};

// The first line git (or ssh under it) wrote about why it failed, or "" when it wrote none.
std::string gitsCause(std::string_view text) {
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = trimBlanks(text.substr(start, end - start));
        start = end + 1;
        // Only lines that begin like this count as git's or ssh's own; progress and "remote:"
        // lines are passed over.
        if (!line.starts_with("ssh:") && !line.starts_with("fatal:") &&
            !line.starts_with("error:")) {
            continue;
        }
        bool followUp = false;
        for (auto words : kFollowUps) followUp = followUp || holds(line, words);
        if (!followUp) return line;
    }
    // Follow-ups alone also end here. With "fatal: early EOF" and then "fatal: fetch-pack: invalid
    // index-pack output" no cause is found, and failureMessage quotes the second, being the last
    // line.
    return {};
}

}  // namespace

std::string gitMissingMessage() {
    return "Measuring needs git, and this computer does not have it. Install it from " +
           std::string(kGitSite) + ", then measure again.";
}

std::string signInMessage(std::string_view host) {
    if (host == "github.com" || host == "www.github.com") {
        return "GitHub did not let git in. Either nothing is at that address, or the repository "
               "is private and git on this computer is not signed in to GitHub. To sign it in, "
               "run `gh auth login` in a terminal (GitHub's command, from " +
               std::string(kGitHubCliSite) +
               ") and answer yes when it asks to sign in git too; then measure again. Or clone "
               "the repository yourself and measure the folder.";
    }
    // Two wordings, because an unknown host opens the sentence as "The server" but is "it" further
    // on.
    const std::string who = host.empty() ? std::string("The server") : std::string(host);
    const std::string where = host.empty() ? std::string("it") : std::string(host);
    return who +
           " did not let git in. Either nothing is at that address, or the repository is "
           "private and git on this computer is not signed in to " +
           where + ". Sign git in to " + where +
           " as its site explains, then measure again. Or clone the repository yourself and "
           "measure the folder.";
}

std::string failureMessage(std::string_view errorText, std::string_view host) {
    // These tests come before the search for a cause, since git's sign-in errors also start with
    // "fatal:" and would otherwise be quoted raw, without the advice.
    if (holds(errorText, "could not read Username") || holds(errorText, "Authentication failed")) {
        return signInMessage(host);
    }
    // The two words may stand on different lines, as when a server says "Repository not found."
    // and git adds "Could not read from remote repository." The match is case-sensitive, so there
    // the second line supplies the lower-case word.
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
    // The earliest cause is preferred to the last line, because what follows a failure is often
    // only its consequence.
    if (auto cause = gitsCause(errorText); !cause.empty()) {
        return "The measurement stopped. Git said: " +
               std::string(firstCharacters(cause, kLongestLineShown));
    }
    auto line = lastSaidLine(errorText);
    if (line.empty()) return "The measurement stopped without saying why.";
    return "The measurement stopped. The last thing it said: " +
           std::string(firstCharacters(line, kLongestLineShown));
}

}  // namespace tessaly::runner
