/*
 * Checks signature verification from two sides: against files the real minisign tool writes, and
 * against signatures from a test key with one thing altered at a time. Both tests go through one
 * helper that reads the key, then the signature, then feeds the file in and asks for the verdict.
 * The first failing stage supplies the error, which is how the tampering cases can tell a bad key,
 * an unreadable signature and a mismatch apart.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "signing.hpp"
#include "temp_folder.hpp"

using namespace tessaly::update;
using tessaly::Result;
using tessaly::testing::TempFolder;
using tessaly::testing::TestKey;

namespace {

Result<bool> verify(const std::string& keyText, const std::string& signatureText,
                    const std::string& file) {
    auto key = readPublicKey(keyText);
    if (!key.isOk()) return Result<bool>::fail(key.error());
    auto signature = readSignature(signatureText);
    if (!signature.isOk()) return Result<bool>::fail(signature.error());
    // Reached only when both texts could be read, so an error from here on is about the file, the
    // key id or the trusted comment.
    SignatureCheck check(key.value(), signature.value());
    // In uneven pieces, as a download arrives.
    for (std::size_t at = 0; at < file.size(); at += 7) check.add(file.substr(at, 7));
    // An empty file adds no piece at all, and the verdict then rests on this call alone.
    return check.finish();
}

}  // namespace

// Signatures made by the minisign tool itself, in its default and its legacy form.
TEST(Minisign, AcceptsWhatTheMinisignToolSigns) {
    TempFolder folder;
    auto at = [&](const char* name) { return (folder.path() / name).string(); };
    // With the 11 bytes added below the file has 100011 bytes, which verify feeds in as 14287
    // pieces of 7 and a last one of 2.
    std::string file(100000, 'x');
    file += "the package";
    tessaly::testing::writeFile(at("package"), file);
    // -W makes a key without a password, since a prompt would leave the test waiting for input.
    tessaly::testing::run("minisign -G -W -p " + at("key.pub") + " -s " + at("key.sec") +
                          " >/dev/null 2>&1");
    // The default form signs a hash of the file, -l the file itself, so both ways of checking are
    // covered with the same key.
    for (const char* form : {"", "-l"}) {
        SCOPED_TRACE(form);
        tessaly::testing::run(std::string("minisign -S ") + form + " -s " + at("key.sec") + " -m " +
                              at("package") + " -t 'tessaly 0.4.0' >/dev/null 2>&1");
        std::string publicFile = tessaly::testing::readFile(at("key.pub"));
        std::string signature = tessaly::testing::readFile(at("package.minisig"));
        // run reports no exit status, so a missing minisign program shows up here as an empty key
        // file.
        ASSERT_FALSE(publicFile.empty());
        EXPECT_TRUE(verify(publicFile, signature, file).isOk());
        // The key's Base64 line alone, as a build carries it, or the whole file in Base64.
        std::string line = publicFile.substr(publicFile.find('\n') + 1);
        EXPECT_TRUE(verify(line, signature, file).isOk());
        std::string wholeFile = tessaly::testing::base64(
            reinterpret_cast<const unsigned char*>(publicFile.data()), publicFile.size());
        EXPECT_TRUE(verify(wholeFile, signature, file).isOk());
        EXPECT_FALSE(verify(publicFile, signature, file + "!").isOk());
    }
}

TEST(Minisign, RefusesEveryTampering) {
    TestKey key;
    // Both keys take the default id byte, so the id check passes and only the signature itself can
    // give the difference away.
    TestKey otherKey(0x5a);  // same key id, another key
    TestKey otherId(0x11);
    const std::string file = "package bytes";
    const std::string signature = key.sign(file);
    // Lines count from zero: 0 the untrusted comment, 1 the signature, 2 the trusted comment, 3
    // the signature over that comment. For index 2 the loop steps past two newlines, and the text
    // up to the next newline is replaced, keeping the newline.
    auto replaceLine = [&](int index, const std::string& with) {
        std::string text = signature;
        std::size_t start = 0;
        for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
        return text.replace(start, text.find('\n', start) - start, with);
    };
    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        std::string file;
        const char* message;
    };
    // Messages are compared in full because the cases differ in which check must object: the same
    // id with another key fails on the signature, another id fails before that with its own
    // message.
    const Case cases[] = {
        {"changed file", key.publicLine(), signature, "package bytez",
         "The update's signature does not match it."},
        {"shorter file", key.publicLine(), signature, "package byte",
         "The update's signature does not match it."},
        {"trusted comment changed", key.publicLine(), replaceLine(2, "trusted comment: other"),
         file, "The update's signature has a comment that was not signed with it."},
        {"another key, same id", otherKey.publicLine(), signature, file,
         "The update's signature does not match it."},
        {"another key id", otherId.publicLine(), signature, file,
         "The update was signed with another key than this build's."},
        {"not a signature", key.publicLine(), "hello\n", file,
         "The update's signature is not a minisign signature."},
        {"signature line cut", key.publicLine(), replaceLine(1, "RUQAAAA="), file,
         "The update's signature is not a minisign signature."},
        {"no key", "", signature, file, "The update key of this build is not a minisign key."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto verdict = verify(c.key, c.signature, c.file);
        ASSERT_FALSE(verdict.isOk());
        EXPECT_EQ(verdict.error(), c.message);
    }
    // The untouched set must pass, or the refusals above could come from a signature that was bad
    // from the start.
    EXPECT_TRUE(verify(key.publicLine(), signature, file).isOk());
}
