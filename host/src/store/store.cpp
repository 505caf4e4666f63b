#include "store/store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "store/keys.hpp"

namespace tessaly::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSuchMeasurement = "There is no such measurement.";
constexpr const char* kGone = "This measurement is no longer on this computer.";

std::optional<std::string> readText(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;  // a folder opens, then reads ""
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<Json> readJson(const fs::path& path) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// `at` as the listing sorts it: anything but a non-negative integer counts as 0.
std::uint64_t sortTime(const Json& meta) {
    auto at = meta.find("at");
    if (at == meta.end()) return 0;
    if (at->is_number_unsigned()) return at->get<std::uint64_t>();
    if (at->is_number_integer() && at->get<std::int64_t>() >= 0) return at->get<std::uint64_t>();
    return 0;
}

}  // namespace

std::string metaText(std::string_view repo, std::uint64_t commits, std::uint64_t at) {
    Json meta = {{"at", at}, {"commits", commits}, {"repo", std::string(repo)}};
    return meta.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string saveName(std::string_view repo) {
    auto slash = repo.rfind('/');
    auto name = slash == std::string_view::npos ? repo : repo.substr(slash + 1);
    return "tessaly-" + std::string(name) + ".html";
}

Store::Store(DataFolder dataFolder, std::string appId, Last& last)
    : dataFolder_(std::move(dataFolder)), appId_(std::move(appId)), last_(last) {}

Result<fs::path> Store::folder() const {
    auto data = dataFolder_();
    if (!data.isOk()) return data;
    fs::path folder = data.value() / appId_ / "measurements";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Result<fs::path>::fail("No room to keep measurements: " + error.message());
    return Result<fs::path>::ok(folder);
}

Result<fs::path> Store::keptFolder(const fs::path& storeFolder, std::string_view key) {
    if (!isAcceptedKey(key)) return Result<fs::path>::fail(kNoSuchMeasurement);
    return Result<fs::path>::ok(storeFolder / std::string(key));
}

void Store::rememberLast(const fs::path& storeFolder, const std::string& key,
                         std::string_view repo) {
    {
        std::ofstream out(storeFolder / "last", std::ios::binary | std::ios::trunc);
        out << key;  // a failure to write only costs the next run its reopening
    }
    fs::path kept = storeFolder / key;
    last_.set({kept, kept / "measurement.html", saveName(repo)});
}

std::optional<std::string> Store::readLast(const fs::path& storeFolder) const {
    auto text = readText(storeFolder / "last");
    if (!text) return std::nullopt;
    std::string key = trimmed(*text);
    if (!isAcceptedKey(key)) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(storeFolder / key / "measurement.json", error)) return std::nullopt;
    return key;
}

Result<Json> Store::measurements() const {
    std::optional<fs::path> open;
    if (auto record = last_.get()) open = record->folder;

    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());

    std::vector<Json> entries;
    std::error_code error;
    for (fs::directory_iterator it(store.value(), error), end; !error && it != end;
         it.increment(error)) {
        std::string key = it->path().filename().string();
        // Scratch folders and other stray names cannot be opened or removed, so they are not
        // offered either.
        if (!isAcceptedKey(key)) continue;
        auto meta = readJson(it->path() / "meta.json");
        if (!meta || !meta->is_object()) continue;
        (*meta)["key"] = key;
        (*meta)["open"] = open.has_value() && *open == it->path();
        entries.push_back(std::move(*meta));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Json& a, const Json& b) { return sortTime(a) > sortTime(b); });
    return Result<Json>::ok(Json(std::move(entries)));
}

Result<Json> Store::openMeasurement(const std::string& key) {
    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());
    auto kept = keptFolder(store.value(), key);
    if (!kept.isOk()) return Result<Json>::fail(kept.error());

    auto document = readText(kept.value() / "measurement.json");
    if (!document) return Result<Json>::fail(kGone);

    std::string repo = key;
    if (auto meta = readJson(kept.value() / "meta.json");
        meta && meta->is_object() && meta->contains("repo") && (*meta)["repo"].is_string()) {
        repo = (*meta)["repo"].get<std::string>();
    }
    rememberLast(store.value(), key, repo);
    return Result<Json>::ok(Json(std::move(*document)));
}

Result<Json> Store::removeMeasurement(const std::string& key) {
    auto store = folder();
    if (!store.isOk()) return Result<Json>::fail(store.error());
    auto kept = keptFolder(store.value(), key);
    if (!kept.isOk()) return Result<Json>::fail(kept.error());
    // A key can also name one of the store's own files ("last"): only folders are measurements.
    std::error_code probe;
    auto status = fs::symlink_status(kept.value(), probe);
    if (fs::exists(status) && !fs::is_directory(status)) {
        return Result<Json>::fail(kNoSuchMeasurement);
    }

    // Held to the end, so no reopening can make the folder the last one while it goes.
    return last_.locked([&](std::optional<LastRecord>& record) {
        if (record && record->folder == kept.value()) record.reset();
        if (readLast(store.value()) == key) {
            std::error_code ignored;
            fs::remove(store.value() / "last", ignored);
        }
        std::error_code error;
        fs::remove_all(kept.value(), error);
        if (error) return Result<Json>::fail("It could not be deleted: " + error.message());
        return Result<Json>::ok(nullptr);
    });
}

Result<Json> Store::lastMeasurement() const {
    auto store = folder();
    if (!store.isOk()) return Result<Json>::ok(nullptr);
    auto key = readLast(store.value());
    return Result<Json>::ok(key ? Json(*key) : Json(nullptr));
}

Result<Json> Store::codeFile(std::uint32_t unit) const {
    auto record = last_.get();
    if (!record) return Result<Json>::ok(nullptr);
    auto text = readText(record->folder / "code" / (std::to_string(unit) + ".json"));
    return Result<Json>::ok(text ? Json(std::move(*text)) : Json(nullptr));
}

Result<Json> Store::saveMeasurement(platform::Dialogs& dialogs) const {
    auto record = last_.get();
    if (!record) return Result<Json>::fail("There is nothing measured in this session to save.");

    auto choice = dialogs.saveFile({"Web page", "html", record->saveName});
    switch (choice.kind) {
        case platform::DialogChoice::Kind::Cancelled:
            return Result<Json>::ok(nullptr);
        case platform::DialogChoice::Kind::Failed:
            return Result<Json>::fail(choice.text);
        case platform::DialogChoice::Kind::Chosen:
            break;
    }
    std::error_code error;
    fs::copy_file(record->page, choice.text, fs::copy_options::overwrite_existing, error);
    if (error) return Result<Json>::fail("It could not be saved there: " + error.message());
    return Result<Json>::ok(Json(choice.text));
}

}  // namespace tessaly::store
