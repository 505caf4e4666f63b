/*
 * Saves data sent by the page to a file the user picks. saveExport checks kind, size and encoding
 * before it opens the dialog, so the user is not asked to place data that would then be refused,
 * and writeWhole stores the bytes afterwards. Saving succeeds with the chosen path and cancelling
 * succeeds with null, which lets the page tell them apart; failures carry a sentence to show.
 */
#include "commands/exports.hpp"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace tessaly::commands {

namespace {

namespace fs = std::filesystem;

struct ExportKind {
    std::string_view kind;
    std::string_view filterName;
    std::string_view extension;
    bool base64;
};

constexpr ExportKind kKinds[] = {
    {"csv", "CSV table", "csv", false},
    {"png", "PNG image", "png", true},
};

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::optional<std::string> fromBase64(std::string_view text) {
    // Four characters give at most three bytes, and the extra 3 covers what the division drops: 10
    // characters give 10 / 4 * 3 + 3 = 9 bytes of room. The resize below trims the rest.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder may stop at a foreign character and still report success,
    // so the end must also be the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Written beside the chosen place and renamed over it, so a failure leaves no half file there.
std::optional<std::string> writeWhole(const fs::path& path, std::string_view bytes) {
    fs::path next = path;
    // "table.csv" is first written as "table.csv.part" in the same folder, which lets the rename
    // replace the target without copying between volumes.
    next += ".part";
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the last bytes, so a late write error shows in the state tested next.
        // The file also has to be closed before Windows will remove or rename it.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(next, ignored);
            return "the file could not be written";
        }
    }
    std::error_code error;
    fs::rename(next, path, error);
    if (error) {
        fs::remove(next, error);
        return "the file could not be put in place";
    }
    return std::nullopt;
}

}  // namespace

// Keeps the page's name only if it is a plain file name with the right extension and something
// before it. "chart.png" stays, while "a/chart.png", ".png" or a name over 200 bytes becomes
// "tessaly.png".
std::string offeredExportName(std::string_view name, std::string_view extension) {
    std::string suffix = "." + std::string(extension);
    bool plain = name.size() > suffix.size() && name.size() <= 200 && name.ends_with(suffix) &&
                 name.front() != '.' && name.find_first_of("/\\:") == std::string_view::npos &&
                 name.find('\0') == std::string_view::npos;
    return plain ? std::string(name) : "tessaly" + suffix;
}

Result<bridge::Json> saveExport(std::string_view kind, std::string_view name, std::string_view data,
                                platform::Dialogs& dialogs) {
    const ExportKind* found = nullptr;
    for (const auto& k : kKinds) {
        if (k.kind == kind) found = &k;
    }
    if (!found)
        return Result<bridge::Json>::fail("This app saves only CSV tables and PNG pictures.");
    // Measures the data as sent, which for a picture is its base64 text, about a third longer than
    // the decoded bytes.
    if (data.size() > kLargestExport) {
        return Result<bridge::Json>::fail("This is too large to save from the page.");
    }
    std::string bytes(data);
    if (found->base64) {
        auto decoded = fromBase64(data);
        if (!decoded || !decoded->starts_with(kPngSignature)) {
            return Result<bridge::Json>::fail("The picture came in a shape this app cannot save.");
        }
        bytes = std::move(*decoded);
    }
    auto choice = dialogs.saveFile({std::string(found->filterName), std::string(found->extension),
                                    offeredExportName(name, found->extension)});
    // choice.text depends on the kind: the reason when the dialog failed, the path when a place
    // was chosen.
    switch (choice.kind) {
        case platform::DialogChoice::Kind::Cancelled:
            return Result<bridge::Json>::ok(nullptr);
        case platform::DialogChoice::Kind::Failed:
            return Result<bridge::Json>::fail(choice.text);
        case platform::DialogChoice::Kind::Chosen:
            break;
    }
    if (auto error = writeWhole(choice.text, bytes)) {
        return Result<bridge::Json>::fail("It could not be saved there: " + *error + ".");
    }
    return Result<bridge::Json>::ok(bridge::Json(choice.text));
}

// The handler keeps a reference to dialogs, which must outlive the returned commands.
// Thread::Dialog keeps the wait for the user off the main thread and the workers.
std::vector<bridge::Command> exportCommands(platform::Dialogs& dialogs) {
    using bridge::ArgType;
    using bridge::Arguments;
    return {
        {"save_export",
         {{"kind", ArgType::Text}, {"name", ArgType::Text}, {"data", ArgType::Text}},
         bridge::Thread::Dialog,
         [&dialogs](const Arguments& args) {
             return saveExport(args.text("kind"), args.text("name"), args.text("data"), dialogs);
         }},
    };
}

}  // namespace tessaly::commands
