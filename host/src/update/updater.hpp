#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "platform/installer.hpp"
#include "update/async_lock.hpp"
#include "update/fetch.hpp"
#include "update/release.hpp"

namespace tessaly::update {

struct Looking {};
struct UpToDate {};
struct Failed {
    // A build made without a release key: it never updates itself, and says so, not that a
    // check failed.
    bool withoutKey = false;
};
struct Downloading {
    std::string version;
};
struct Ready {
    std::string version;
    std::string package;  // the downloaded, verified bytes
};
using State = std::variant<Looking, UpToDate, Failed, Downloading, Ready>;

struct Settings {
    std::string currentVersion;
    std::string endpoint;   // the address of the site's latest.json
    std::string publicKey;  // minisign public key; empty in a build made without one
    std::string platform;   // the manifest's name of this platform, "linux-x86_64"
    FetchRules manifest;
    FetchRules package;
};

inline constexpr const char* kStillDownloading = "The update is still downloading.";
inline constexpr const char* kInstallFailed =
    "The update could not be installed. The site has the new version to download.";

// The update state `Updating` and everything that changes it: the background check, the three
// commands and the install on close. The state is behind an asynchronous lock that is held only
// to read or replace it, never while asking, downloading or installing.
class Updater {
  public:
    using Post = std::function<void(std::function<void()>)>;
    using Log = std::function<void(const std::string& line)>;

    // `workers` runs the lock's holders; `blocking` runs checks (they wait on the network).
    Updater(Settings settings, Post workers, Post blocking, platform::Installer& installer,
            Log log);

    // Starts the check of a new start; the state is Looking.
    void startCheck();

    // `update_state`: the state as the page reads it.
    void describe(std::function<void(nlohmann::json)> done);
    // `update_recheck`: from UpToDate or Failed, Looking and a new check; else nothing.
    void recheck(std::function<void()> done);
    // `update_install`: from Ready, installs and gives the executable to restart into.
    void install(std::function<void(Result<std::filesystem::path>)> done);
    // On the final exit: installs a ready update, without restarting. Blocks the caller.
    void installOnClose();
    // Gives up transfers under way, silently; for the way out.
    void stop();

  private:
    void check();
    Result<std::string> download(const Release& release);
    void set(State state);

    Settings settings_;
    Post blocking_;
    platform::Installer& installer_;
    Log log_;
    AsyncLock<State> state_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace tessaly::update
