#pragma once

#include <string>
#include <string_view>

namespace tessaly::store {

// What tells one repository from another of the same name: its folder, or its clone address
// once written one way. Two sources name the same repository exactly when these are equal:
// "https://User@GitHub.com/a/b.git/", "git@github.com:a/b" and "ssh://github.com/a/b" are one
// repository, and "/home/a/src/./jq/" is "/home/a/src/jq".
std::string sameRepository(std::string_view source);

// The host of a clone address, in lower case ("github.com"); "" for anything else.
std::string addressHost(std::string_view address);

// A clone address as it is kept: without the user name and password an http(s) address may
// carry before its host, which are no part of which repository it is and must not be stored.
std::string withoutCredentials(std::string_view address);

}  // namespace tessaly::store
