#pragma once

#include <string>
#include <string_view>

namespace tessaly::runner {

// Where the command-line tools the messages send the user to are downloaded from.
inline constexpr std::string_view kGitSite = "git-scm.com";
inline constexpr std::string_view kGitHubCliSite = "cli.github.com";

std::string gitMissingMessage();
// For a repository git could not sign in to, naming the host of its address ("" for none).
std::string signInMessage(std::string_view host);

// The sentence for an engine that failed, chosen from its standard error; `host` is that of the
// clone address measured, or "".
std::string failureMessage(std::string_view errorText, std::string_view host);

}  // namespace tessaly::runner
