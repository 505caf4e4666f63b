/*
 * Parses minisign public keys and signature files and checks a streamed file against them with
 * libsodium. The two readers split the text into lines, decode the Base64 ones and cut the bytes
 * at fixed offsets into a PublicKey or Signature. A SignatureCheck copies both, takes the file
 * through add in order, and gives its verdict in finish, which verifies first the file and then
 * the trusted comment with the same key.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaly::update {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Empty text decodes to zero bytes rather than to nullopt; the callers turn that away by its
// length.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 covers an incomplete last group: 56
    // characters give room for 45 bytes, of which a key uses 42.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character that is not Base64 and still
    // reports success, so trailing junk shows only in the comparison with the end of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Lets files with Windows line ends read the same as those with plain newlines.
std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return line;
}

// The lines are views into text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, while an empty line in the middle is kept.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(trimLineEnd(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Does no bounds check: from must hold at least at + N bytes, which the readers ensure by testing
// the exact length first.
template <std::size_t N>
void copyInto(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
              std::size_t at) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, to.begin());
}

}  // namespace

Result<PublicKey> readPublicKey(std::string_view text) {
    auto lines = linesOf(text);
    // Two or more lines count only when the first is the comment. Otherwise the line stays empty
    // and is refused below by its length.
    std::string_view line = lines.size() >= 2 && lines[0].starts_with("untrusted comment:")
                                ? lines[1]
                                : (lines.size() == 1 ? lines[0] : std::string_view());
    auto bytes = fromBase64(line);
    // The key file itself in Base64 (152 characters for minisign's usual comment).
    constexpr std::string_view kFileStart = "untrusted comment:";
    if (bytes && lines.size() == 1 && bytes->size() > kFileStart.size() &&
        std::equal(kFileStart.begin(), kFileStart.end(), bytes->begin())) {
        // Recurses at most once: the decoded text starts with a comment that contains a space, so
        // if it is a single line it cannot decode as Base64 again. The views point into bytes,
        // which lives until the key has been copied out.
        return readPublicKey(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
    // below.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return Result<PublicKey>::fail("The update key of this build is not a minisign key.");
    }
    PublicKey key{};
    copyInto(key.id, *bytes, 2);
    copyInto(key.key, *bytes, 10);
    return Result<PublicKey>::ok(key);
}

// Needs four lines: comment, signature, trusted comment, global signature. Lines after the fourth
// are ignored.
Result<Signature> readSignature(std::string_view text) {
    auto fail = [](const char* why) { return Result<Signature>::fail(why); };
    auto lines = linesOf(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return fail("The update's signature is not a minisign signature.");
    }
    auto signature = fromBase64(lines[1]);
    auto global = fromBase64(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is 64
    // bytes with nothing in front.
    if (!signature || signature->size() != 74 || !global || global->size() != 64) {
        return fail("The update's signature is not a minisign signature.");
    }
    Signature read{};
    // Only the case of the second letter tells the forms apart: "ED" signs the hash of the file,
    // "Ed" the file itself.
    if ((*signature)[0] == 'E' && (*signature)[1] == 'D') {
        read.prehashed = true;
    } else if ((*signature)[0] == 'E' && (*signature)[1] == 'd') {
        read.prehashed = false;
    } else {
        return fail("The update's signature uses an unknown algorithm.");
    }
    copyInto(read.id, *signature, 2);
    copyInto(read.signature, *signature, 10);
    // Kept without its prefix, since the global signature covers just the text after it.
    read.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copyInto(read.globalSignature, *global, 0);
    return Result<Signature>::ok(std::move(read));
}

// A prehashed signature needs just the running hash, whatever the file's size; the legacy form has
// to hold the whole file in memory until finish.
struct SignatureCheck::State {
    crypto_generichash_state hash;
    std::string whole;  // the legacy form signs the file itself
};

SignatureCheck::SignatureCheck(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature), state_(std::make_unique<State>()) {
    // sodium_init returns 1 when the library is already running, so only a negative value is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    // The longest output, 64 bytes, is the BLAKE2b-512 that minisign signs. The length given here
    // must match the one finish asks for.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because the unique_ptr can delete State only where its definition is visible.
SignatureCheck::~SignatureCheck() = default;

// The order of the pieces matters, where they are cut does not.
void SignatureCheck::add(std::string_view bytes) {
    if (signature_.prehashed) {
        crypto_generichash_update(
            &state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } else {
        state_->whole.append(bytes);
    }
}

// Call it once, after the last add: taking the digest ends the hash state.
Result<bool> SignatureCheck::finish() {
    auto fail = [](const char* why) { return Result<bool>::fail(why); };
    if (signature_.id != key_.id) {
        return fail("The update was signed with another key than this build's.");
    }
    // Declared outside the branch because signedBytes may point into it until the verification is
    // done.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    std::string_view signedBytes = state_->whole;
    if (signature_.prehashed) {
        crypto_generichash_final(&state_->hash, digest.data(), digest.size());
        signedBytes = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    if (crypto_sign_verify_detached(signature_.signature.data(),
                                    reinterpret_cast<const unsigned char*>(signedBytes.data()),
                                    signedBytes.size(), key_.key.data()) != 0) {
        return fail("The update's signature does not match it.");
    }
    // The global signature covers the 64 signature bytes followed directly by the comment. This
    // ties the comment to this signature, so one taken from another signature file fails.
    std::string global(reinterpret_cast<const char*>(signature_.signature.data()),
                       signature_.signature.size());
    global += signature_.trustedComment;
    if (crypto_sign_verify_detached(signature_.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key_.key.data()) != 0) {
        return fail("The update's signature has a comment that was not signed with it.");
    }
    return Result<bool>::ok(true);
}

}  // namespace tessaly::update
