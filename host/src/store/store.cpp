/*
 * Keeps measurements as folders on disk and answers the commands that list, open, remove and save
 * them. A key is checked before it becomes part of a path, and what is read from disk may be
 * absent or damaged, so readers skip it or answer with a sentence. The latest measurement is held
 * twice: the file "last" outlives the run, while the shared Last record serves this run's code
 * files, saving and the "open" mark. Opening a measurement sets both, and removing it clears both,
 * with the record locked throughout the change on disk.
 */
#include "store/store.hpp"

#include <algorithm>
#include <random>
#include <system_error>
#include <vector>

#include "core/blanks.hpp"
#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "platform/files.hpp"
#include "store/identity.hpp"
#include "store/keys.hpp"

namespace tessaly::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSuchMeasurement = "There is no such measurement.";
// For an accepted key whose document cannot be read; the sentence above is for a key that is
// refused or names something other than a plain folder.
constexpr const char* kGone = "This measurement is no longer on this computer.";
constexpr const char* kTooLarge =
    "This measurement is larger than the 128 MiB this app opens, so it cannot be opened.";
constexpr std::string_view kLastFile = "last";
// A folder being removed is renamed to this first: hidden from every command from then on.
constexpr std::string_view kRemovingPrefix = ".removing-";

// Anything larger is no file the runner wrote: "meta.json" is three short fields, "last" a key.
constexpr std::size_t kLargestMeta = 8 * 1024;
constexpr std::size_t kLargestLast = 1024;
// 128 << 20 is 134,217,728 bytes, the 128 MiB that kTooLarge states, so the two must change
// together.
constexpr std::size_t kLargestDocument = std::size_t{128} << 20;
constexpr std::size_t kLargestCodeFile = std::size_t{64} << 20;

// "last" is made of plain letters and would pass isAcceptedKey, so it has to be ruled out by name.
bool isMeasurementKey(std::string_view key) { return isAcceptedKey(key) && key != kLastFile; }

// Gives nothing unless the file is read and holds a JSON object. The fields are not checked here,
// so each caller must test the type of a field before using it.
std::optional<Json> readMeta(const fs::path& store, std::string_view key) {
    auto file = platform::readPlainFile(store, {key, "meta.json"}, kLargestMeta);
    if (file.status != platform::PlainText::Status::Read) return std::nullopt;
    auto meta = parseJson(file.text);
    if (!meta || !meta->is_object()) return std::nullopt;
    return meta;
}

// The trimmed text of "last", whatever it names.
std::optional<std::string> lastText(const fs::path& store) {
    auto file = platform::readPlainFile(store, {kLastFile}, kLargestLast);
    if (file.status != platform::PlainText::Status::Read) return std::nullopt;
    return trimBlanks(file.text);
}

// `at` as the listing sorts it: anything but a non-negative integer counts as 0.
std::uint64_t sortTime(const Json& meta) {
    auto at = meta.find("at");
    if (at == meta.end()) return 0;
    if (at->is_number_unsigned()) return at->get<std::uint64_t>();
    // A negative time such as -5 falls through to 0; converted to unsigned it would become a huge
    // number and sort as the newest.
    if (at->is_number_integer() && at->get<std::int64_t>() >= 0) return at->get<std::uint64_t>();
    return 0;
}

// The random ending lets a key be removed again while an earlier folder of the same key still
// waits to be deleted. One generator per thread needs no lock.
std::string asideName(std::string_view key) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    return std::string(kRemovingPrefix) + std::string(key) + "-" + std::to_string(random());
}

}  // namespace

std::string metaText(std::string_view repo, std::uint64_t commits, std::uint64_t at,
                     std::string_view source) {
    Json meta = {{"at", at}, {"commits", commits}, {"repo", std::string(repo)}};
    if (!source.empty()) meta["source"] = std::string(source);
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw on them. The indent of -1 keeps the text on one line.
    return meta.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string saveName(std::string_view repo) {
    auto slash = repo.rfind('/');
    // "a/b" gives "tessaly-b.html"; a text without "/" is used whole.
    auto name = slash == std::string_view::npos ? repo : repo.substr(slash + 1);
    return "tessaly-" + std::string(name) + ".html";
}

// The Last object is held by reference, not copied, so it must outlive the store.
Store::Store(DataFolder dataFolder, std::string appId, Last& last)
    : dataFolder_(std::move(dataFolder)), appId_(std::move(appId)), last_(last) {}

Result<fs::path> Store::folder() const {
    auto data = dataFolder_();
    if (!data.isOk()) return data;
    fs::path folder = data.value() / appId_ / "measurements";
    std::error_code error;
    // A folder that already exists is no error, so this can run on every call.
    fs::create_directories(folder, error);
    if (error) return Result<fs::path>::fail("No room to keep measurements: " + error.message());
    return Result<fs::path>::ok(folder);
}

// Only forms the path and does not look at the disk: success does not mean that the folder exists.
Result<fs::path> Store::keptFolder(const fs::path& storeFolder, std::string_view key) {
    if (!isMeasurementKey(key)) return Result<fs::path>::fail(kNoSuchMeasurement);
    return Result<fs::path>::ok(storeFolder / std::string(key));
}

void Store::rememberLast(const fs::path& storeFolder, const std::string& key,
                         std::string_view repo) {
    // A failure to write only costs the next run its reopening.
    platform::replaceFile(storeFolder, kLastFile, key);
    fs::path kept = storeFolder / key;
    // Set even when the file could not be written. The path is built as the store folder joined
    // with the key because the listing and removal compare it for equality with paths built the
    // same way.
    last_.set({kept, kept / "measurement.html", saveName(repo)});
}

std::optional<std::string> Store::keptOf(const fs::path& storeFolder, std::string_view source) {
    const std::string wanted = sameRepository(source);
    std::error_code error;
    // An error in opening or stepping through the folder ends the walk, and the answer is then the
    // same as for no match.
    for (fs::directory_iterator it(storeFolder, error), end; !error && it != end;
         it.increment(error)) {
        std::string key = utf8Of(it->path().filename());
        if (!isMeasurementKey(key) || !platform::isPlainFolder(storeFolder, key)) continue;
        auto meta = readMeta(storeFolder, key);
        // One kept before sources were written is nobody's: it is never replaced.
        if (!meta || !meta->contains("source") || !(*meta)["source"].is_string()) continue;
        // Both sides are reduced first, so differently written addresses of one repository match.
        // The first match wins, and the order of directory entries is unspecified.
        if (sameRepository((*meta)["source"].get<std::string>()) == wanted) return key;
    }
    return std::nullopt;
}

// Only picks a name: nothing is created or reserved, so a free name is known to be free just at
// the moment of the check.
KeepPlace Store::placeFor(const fs::path& storeFolder, std::string_view key,
                          std::string_view source) {
    if (auto same = keptOf(storeFolder, source)) return {*same, true};
    for (int n = 1;; ++n) {
        // With "jq" and "jq-2" taken by other repositories, the key "jq" ends up as "jq-3".
        std::string candidate =
            n == 1 ? std::string(key) : std::string(key) + "-" + std::to_string(n);
        std::error_code probe;
        // The link itself is examined, not its target, so a dangling link also counts as taken.
        if (!fs::exists(fs::symlink_status(storeFolder / candidate, probe))) return {candidate};
    }
}

std::optional<std::string> Store::readLast(const fs::path& storeFolder) const {
    auto key = lastText(storeFolder);
    if (!key || !isMeasurementKey(*key)) return std::nullopt;
    // The file "last" can outlive the measurement it names, so the document must still be there
    // for the key to count.
    if (!platform::isPlainFile(storeFolder, {*key, "measurement.json"})) return std::nullopt;
    return key;
}

Result<Json> Store::measurements() const {
    std::optional<fs::path> open;
    // The record is copied out once, so all entries are marked against the same open folder even
    // if another measurement is opened during the walk.
    if (auto record = last_.get()) open = record->folder;

    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());

    std::vector<Json> entries;
    std::error_code error;
    for (fs::directory_iterator it(store.value(), error), end; !error && it != end;
         it.increment(error)) {
        std::string key = utf8Of(it->path().filename());
        // Scratch folders, links and other stray names cannot be opened or removed, so they are
        // not offered either.
        if (!isMeasurementKey(key)) continue;
        // A folder without a usable meta.json is left out of the list. Values the file holds under
        // "key" or "open" are overwritten below, so both fields come from the store.
        auto meta = readMeta(store.value(), key);
        if (!meta) continue;
        (*meta)["key"] = key;
        (*meta)["open"] = open.has_value() && *open == it->path();
        entries.push_back(std::move(*meta));
    }
    // Newest first; entries with equal times, including those whose time counts as 0, keep the
    // order of the directory walk.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Json& a, const Json& b) { return sortTime(a) > sortTime(b); });
    // An empty store gives an empty array, not null.
    return Result<Json>::ok(Json(std::move(entries)));
}

Result<Json> Store::readMeasurement(const std::string& key) const {
    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());
    auto kept = keptFolder(store.value(), key);
    if (!kept.isOk()) return Result<Json>::fail(kept.error());

    // Something else under a kept folder's name (a link, a file) is no measurement at all; a
    // folder deleted from outside is one that is gone.
    std::error_code probe;
    // When nothing exists under the name, this check is passed over and the failed read below
    // answers with kGone.
    if (fs::exists(fs::symlink_status(kept.value(), probe)) &&
        !platform::isPlainFolder(store.value(), key)) {
        return Result<Json>::fail(kNoSuchMeasurement);
    }
    auto document =
        platform::readPlainFile(store.value(), {key, "measurement.json"}, kLargestDocument);
    if (document.status == platform::PlainText::Status::TooLarge)
        return Result<Json>::fail(kTooLarge);
    if (document.status != platform::PlainText::Status::Read) return Result<Json>::fail(kGone);
    // The document goes out as one JSON string holding its text. It is not parsed here, so its
    // content is not checked either.
    return Result<Json>::ok(Json(std::move(document.text)));
}

Result<Json> Store::openMeasurement(const std::string& key) {
    // Read first, so that a key that is refused or whose document cannot be read never becomes the
    // last one.
    auto document = readMeasurement(key);
    if (!document.isOk()) return document;
    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());

    // Without a usable "repo" field the key stands in for it; here the text only shapes the
    // suggested file name for saving.
    std::string repo = key;
    if (auto meta = readMeta(store.value(), key);
        meta && meta->contains("repo") && (*meta)["repo"].is_string()) {
        repo = (*meta)["repo"].get<std::string>();
    }
    rememberLast(store.value(), key, repo);
    return document;
}

Result<Json> Store::removeMeasurement(const std::string& key) {
    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());
    auto kept = keptFolder(store.value(), key);
    if (!kept.isOk()) return Result<Json>::fail(kept.error());
    if (!platform::isPlainFolder(store.value(), key)) return Result<Json>::fail(kNoSuchMeasurement);

    // Held to the end, so no reopening can make the folder the last one while it goes.
    return last_.locked([&](std::optional<LastRecord>& record) {
        // Uses lastText because readLast would give nothing when the folder lacks its document,
        // and "last" would then stay behind. An unreadable "last" compares unequal to the key.
        bool namedLast = lastText(store.value()) == key;
        // One rename takes the whole measurement away, or nothing happens: deleting in place
        // could stop halfway and leave a measurement that is neither kept nor gone.
        std::string aside = asideName(key);
        if (auto error = platform::renameFolder(store.value(), key, aside)) {
            return Result<Json>::fail("It could not be deleted: " + *error);
        }
        // Reached only after the rename worked, so a failed removal leaves both the record and
        // "last" as they were. The record is changed through the reference: calling get() or set()
        // on last_ here would lock the same mutex twice.
        if (record && record->folder == kept.value()) record.reset();
        if (namedLast) {
            // If "last" cannot be removed, it names a key without a document, which readLast
            // answers with nothing.
            std::error_code ignored;
            fs::remove(store.value() / kLastFile, ignored);
        }
        // What cannot be deleted now stays hidden and is tried again at the next start.
        platform::removeTree(store.value(), aside);
        return Result<Json>::ok(nullptr);
    });
}

void Store::removeLeftovers() const {
    auto store = folder();
    if (!store.isOk()) return;
    std::error_code error;
    for (fs::directory_iterator it(store.value(), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = utf8Of(it->path().filename());
        // These names begin with "." and so are no measurement keys; they are matched by prefix
        // instead.
        if (name.starts_with(kRemovingPrefix)) platform::removeTree(store.value(), name);
    }
}

// Reads the file rather than the record, so it can answer before anything is opened in this run.
// It does not set the record: that takes openMeasurement.
Result<Json> Store::lastMeasurement() const {
    auto store = folder();
    // An unavailable store folder is answered with null here, just like having no last
    // measurement, while the listing reports it as an error.
    if (!store.isOk()) return Result<Json>::ok(nullptr);
    auto key = readLast(store.value());
    return Result<Json>::ok(key ? Json(*key) : Json(nullptr));
}

Result<Json> Store::codeFile(std::uint32_t unit) const {
    auto record = last_.get();
    if (!record) return Result<Json>::ok(nullptr);
    std::string name = std::to_string(unit) + ".json";
    // The kept folder is split into the store folder and the names below it: unit 7 of "jq" is
    // read from "jq", "code", "7.json". Any failure to read, even a file over the limit, gives
    // null.
    auto file = platform::readPlainFile(record->folder.parent_path(),
                                        {utf8Of(record->folder.filename()), "code", name},
                                        kLargestCodeFile);
    if (file.status != platform::PlainText::Status::Read) return Result<Json>::ok(nullptr);
    return Result<Json>::ok(Json(std::move(file.text)));
}

Result<Json> Store::saveMeasurement(platform::Dialogs& dialogs) const {
    // get() returns a copy and frees the lock before the dialog opens, so opening another
    // measurement meanwhile does not change which one is saved.
    auto record = last_.get();
    if (!record) return Result<Json>::fail("There is nothing measured in this session to save.");

    auto choice = dialogs.saveFile({"Web page", "html", record->saveName});
    switch (choice.kind) {
        case platform::DialogChoice::Kind::Cancelled:
            // Null tells the caller that the user cancelled, which is not a failure; a finished
            // save answers with the chosen path.
            return Result<Json>::ok(nullptr);
        case platform::DialogChoice::Kind::Failed:
            return Result<Json>::fail(choice.text);
        case platform::DialogChoice::Kind::Chosen:
            break;
    }
    if (auto error = platform::copyPlainFile(
            record->folder.parent_path(),
            {utf8Of(record->folder.filename()), utf8Of(record->page.filename())},
            pathFromUtf8(choice.text))) {
        return Result<Json>::fail("It could not be saved there: " + *error);
    }
    return Result<Json>::ok(Json(choice.text));
}

}  // namespace tessaly::store
