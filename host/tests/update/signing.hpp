/*
 * Makes minisign-style keys and signatures in memory, so tests can sign what they like without the
 * minisign tool. A key consists of a fresh libsodium pair and an id chosen by the test; the public
 * line and the signature file both carry that id, which ties them together. Signing makes two
 * signatures, one over the file's hash and one that binds the trusted comment to the first.
 */
#pragma once

// A minisign key pair made for one test, and signatures in minisign's file format.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace tessaly::testing {

inline std::string base64(const unsigned char* bytes, std::size_t length) {
    // The encoded length includes a terminating zero, which is cut off below: 42 bytes need 57
    // characters here and leave 56.
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

class TestKey {
  public:
    explicit TestKey(unsigned char idByte = 0x5a) {
        // Only a negative result is a failure; a repeated call returns 1, which happens as soon as
        // a test makes a second key.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(public_.data(), secret_.data());
        // The id does not depend on the key, so two keys can share an id and still not verify each
        // other's signatures.
        id_.fill(idByte);
    }

    // The Base64 line of the public key file: "Ed", key id, key.
    std::string publicLine() const {
        std::string bytes = "Ed";
        bytes.append(reinterpret_cast<const char*>(id_.data()), id_.size());
        bytes.append(reinterpret_cast<const char*>(public_.data()), public_.size());
        return base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    // A signature file over `file`, prehashed as minisign signs by default.
    std::string sign(std::string_view file, std::string_view trusted = "timestamp:1") const {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                           nullptr, 0);
        std::array<unsigned char, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                             secret_.data());
        // Capital "ED" marks a signature over the hash, where the public key line has "Ed". With 8
        // id bytes and 64 signature bytes the line holds 74 bytes, 100 characters in Base64.
        std::string line = "ED";
        line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
        line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
        std::string global(reinterpret_cast<const char*>(signature.data()), signature.size());
        // The second signature covers the 64 raw signature bytes and then the comment without its
        // "trusted comment: " label. Changing the comment therefore breaks this signature and
        // leaves the file's own intact.
        global += trusted;
        std::array<unsigned char, 64> globalSignature{};
        crypto_sign_detached(globalSignature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                             secret_.data());
        return "untrusted comment: signature from a test key\n" +
               base64(reinterpret_cast<const unsigned char*>(line.data()), line.size()) +
               "\ntrusted comment: " + std::string(trusted) + "\n" +
               base64(globalSignature.data(), globalSignature.size()) + "\n";
    }

  private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
    std::array<unsigned char, 8> id_{};
};

}  // namespace tessaly::testing
