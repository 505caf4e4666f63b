#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/dialogs.hpp"
#include "store/last.hpp"

namespace tessaly::store {

using Json = nlohmann::json;

// The per-user roaming data folder, or why it cannot be determined.
using DataFolder = std::function<Result<std::filesystem::path>()>;

// "meta.json": compact, keys in alphabetical order. `source` is the folder or clone address
// measured (left out when empty): it tells two repositories of one name apart, and is what a
// measurement is taken again from.
std::string metaText(std::string_view repo, std::uint64_t commits, std::uint64_t at,
                     std::string_view source = {});

// Where a measurement of `source` is kept: the kept folder of the same repository, which it
// replaces, or else the first free one of `key`, "{key}-2", "{key}-3", ….
struct KeepPlace {
    std::string key;
    bool replaces = false;
};

// "tessaly-{name}.html" with the part of the repository text after its last "/".
std::string saveName(std::string_view repo);

// The kept measurements, one folder per key under {data folder}/{app id}/measurements, and the
// commands that list, reopen, remove and save them.
class Store {
  public:
    Store(DataFolder dataFolder, std::string appId, Last& last);

    // Created with any missing parents whenever asked for.
    Result<std::filesystem::path> folder() const;
    // The subfolder of an accepted key that is not the store's own file "last"; other keys are
    // refused before any path is formed.
    static Result<std::filesystem::path> keptFolder(const std::filesystem::path& storeFolder,
                                                    std::string_view key);
    void rememberLast(const std::filesystem::path& storeFolder, const std::string& key,
                      std::string_view repo);
    std::optional<std::string> readLast(const std::filesystem::path& storeFolder) const;
    // The key of the kept measurement of the same repository as `source`, if there is one.
    static std::optional<std::string> keptOf(const std::filesystem::path& storeFolder,
                                             std::string_view source);
    static KeepPlace placeFor(const std::filesystem::path& storeFolder, std::string_view key,
                              std::string_view source);

    Result<Json> measurements() const;
    Result<Json> openMeasurement(const std::string& key);
    // The kept document's text without making it the last one: a page reads it beside its own.
    Result<Json> readMeasurement(const std::string& key) const;
    Result<Json> removeMeasurement(const std::string& key);
    Result<Json> lastMeasurement() const;
    Result<Json> codeFile(std::uint32_t unit) const;
    // Blocks on the dialog: run it on a worker.
    Result<Json> saveMeasurement(platform::Dialogs& dialogs) const;

    // Deletes what an earlier removal renamed aside but could not delete; at start-up.
    void removeLeftovers() const;

  private:
    DataFolder dataFolder_;
    std::string appId_;
    Last& last_;
};

}  // namespace tessaly::store
