#pragma once

#include <random>
#include <string>

namespace tessaly {

// 128 bits from the system's random source as 32 hexadecimal digits: a secret a page holds
// (the bridge's caller, a recording's session) that nothing else can guess.
inline std::string newSecret() {
    std::random_device random;
    std::string secret;
    constexpr const char* kDigits = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) secret.push_back(kDigits[random() % 16]);
    return secret;
}

}  // namespace tessaly
