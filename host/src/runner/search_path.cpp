/*
 * Builds the PATH text for the tools to be run. toolSearchList splits the host's list with
 * splitPaths, on Windows appends the install folders samePath does not find in it, and writes the
 * result with joinPaths. PathRules decides separators, quotes and slashes, so splitting and
 * joining have to be given the same rules.
 */
#include "runner/search_path.hpp"

#include <algorithm>

namespace tessaly::runner {

namespace {

bool isSlash(char c, const PathRules& rules) {
    return c == '/' || (rules.windowsFolders && c == '\\');
}

// Path components with repeated and trailing slashes and "." folded away.
std::vector<std::string_view> components(std::string_view path, const PathRules& rules) {
    // These are views into `path`, so they must not outlive its text.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Goes one step past the end to close the last component like the others: "/usr//bin/." gives
    // "/", "usr" and "bin". A ".." is kept as it stands.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSlash(path[i], rules)) continue;
        auto part = path.substr(start, i - start);
        // A leading slash is a component of its own: "/usr" and "usr" differ.
        if (i == 0 && i < path.size()) parts.push_back("/");
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
    }
    return parts;
}

std::string joinWindows(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (auto part : parts) {
        if (!joined.empty() && joined.back() != '\\') joined.push_back('\\');
        joined += part;
    }
    return joined;
}

}  // namespace

std::vector<std::string> splitPaths(std::string_view text, const PathRules& rules) {
    std::vector<std::string> entries;
    std::string entry;
    bool quoted = false;
    auto finish = [&] {
        // Windows keeps empty entries, so "a;;b" gives three there, while "a::b" gives two on
        // Linux.
        if (!entry.empty() || rules.windowsFolders) entries.push_back(entry);
        entry.clear();
    };
    for (char c : text) {
        // Quotes are dropped and only switch splitting off and on: "a;b";c gives the entries a;b
        // and c. After an unclosed quote the rest is one entry.
        if (rules.windowsFolders && c == '"') {
            quoted = !quoted;
        } else if (c == rules.separator && !quoted) {
            finish();
        } else {
            entry.push_back(c);
        }
    }
    finish();
    // The last finish would otherwise leave one empty entry for an empty text on Windows.
    if (text.empty()) entries.clear();
    return entries;
}

std::optional<std::string> joinPaths(const std::vector<std::string>& entries,
                                     const PathRules& rules) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (i > 0) joined.push_back(rules.separator);
        if (rules.windowsFolders) {
            // splitPaths drops every quote and knows no escape for one, so such an entry could not
            // be read back.
            if (entry.find('"') != std::string::npos) return std::nullopt;
            if (entry.find(rules.separator) != std::string::npos) {
                joined += '"' + entry + '"';
                continue;
            }
        } else if (entry.find(rules.separator) != std::string::npos) {
            return std::nullopt;
        }
        joined += entry;
    }
    return joined;
}

bool samePath(std::string_view a, std::string_view b, const PathRules& rules) {
    return components(a, rules) == components(b, rules);
}

std::string toolSearchList(std::optional<std::string_view> hostPath,
                           std::optional<std::string_view> localAppData, const PathRules& rules) {
    std::vector<std::string> entries =
        hostPath ? splitPaths(*hostPath, rules) : std::vector<std::string>{};
    if (rules.windowsFolders) {
        std::vector<std::string> extra = {"C:\\Program Files\\Git\\cmd",
                                          "C:\\Program Files (x86)\\Git\\cmd"};
        if (localAppData) extra.push_back(joinWindows({*localAppData, "Programs", "Git", "cmd"}));
        for (const std::string& folder : extra) {
            // Compared by components, so a trailing slash or forward slashes in the host's entry
            // do not lead to a second copy.
            bool present = std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
                return samePath(e, folder, rules);
            });
            if (!present) entries.push_back(folder);
        }
    }
    // One entry that cannot be written empties the whole list, the host's folders included. What
    // splitPaths returns can always be joined under the same rules, so only a double quote in
    // localAppData leads here.
    return joinPaths(entries, rules).value_or("");
}

}  // namespace tessaly::runner
