#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessaly::update {

using KeyId = std::array<std::uint8_t, 8>;

// A minisign public key: the key id and the Ed25519 key.
struct PublicKey {
    KeyId id;
    std::array<std::uint8_t, 32> key;
};

// A minisign signature file: the signature of the file (over its BLAKE2b-512 hash, or over the
// file itself in the legacy form) and the global signature over it and the trusted comment.
struct Signature {
    bool prehashed;
    KeyId id;
    std::array<std::uint8_t, 64> signature;
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature;
};

// The public key's Base64 line, the whole text of a minisign public key file, or that text in
// Base64.
Result<PublicKey> readPublicKey(std::string_view text);
Result<Signature> readSignature(std::string_view text);

// Checks a file against its signature as the file streams in; `finish` gives the verdict.
class SignatureCheck {
  public:
    SignatureCheck(const PublicKey& key, const Signature& signature);
    ~SignatureCheck();
    SignatureCheck(const SignatureCheck&) = delete;
    SignatureCheck& operator=(const SignatureCheck&) = delete;

    void add(std::string_view bytes);
    Result<bool> finish();

  private:
    struct State;
    PublicKey key_;
    Signature signature_;
    std::unique_ptr<State> state_;
};

}  // namespace tessaly::update
