#pragma once

#include <string>
#include <string_view>

namespace tessaly::runner {

// Where the command-line tools the messages send the user to are downloaded from.
inline constexpr std::string_view kGitSite = "git-scm.com";
inline constexpr std::string_view kGitHubCliSite = "cli.github.com";

std::string gitMissingMessage();
std::string signInMessage();

// The sentence for an engine that failed, chosen from its standard error.
std::string failureMessage(std::string_view errorText);

}  // namespace tessaly::runner
