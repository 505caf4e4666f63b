/*
 * Takes an update from the manifest check through the verified download to installation, and keeps
 * where it stands in one State behind an asynchronous lock. check runs as work posted to blocking_
 * and moves the state from Looking to UpToDate, Failed, or Downloading and then Ready. The
 * commands read or swap that state inside the lock, while network and installer work happens
 * outside it. Posted work captures this, so the Updater must outlive it.
 */
#include "update/updater.hpp"

#include <memory>
#include <utility>

#include "update/minisign.hpp"

namespace tessaly::update {

namespace {

// UpToDate adds nothing, so an answer with just "current" means there is no update.
nlohmann::json describeState(const State& state, const std::string& current) {
    nlohmann::json answer = {{"current", current}};
    if (std::holds_alternative<Looking>(state)) {
        answer["looking"] = true;
    } else if (auto* failed = std::get_if<Failed>(&state)) {
        answer["failed"] = true;
        if (failed->withoutKey) answer["no_key"] = true;
    } else if (auto* downloading = std::get_if<Downloading>(&state)) {
        answer["version"] = downloading->version;
        answer["ready"] = false;
    } else if (auto* ready = std::get_if<Ready>(&state)) {
        answer["version"] = ready->version;
        answer["ready"] = true;
        answer["asks_password"] = false;
    }
    return answer;
}

}  // namespace

Updater::Updater(Settings settings, Post workers, Post blocking, platform::Installer& installer,
                 Log log)
    : settings_(std::move(settings)),
      blocking_(std::move(blocking)),
      installer_(installer),
      log_(std::move(log)),
      state_(Looking{}, std::move(workers)) {}

void Updater::startCheck() {
    blocking_([this] { check(); });
}

// The shared pointer keeps a copy of the callback from copying the package bytes a Ready carries.
void Updater::set(State state) {
    auto shared = std::make_shared<State>(std::move(state));
    state_.withLockBlocking([shared](State& held) { held = std::move(*shared); });
}

// Sets a state before each return, so that Looking does not stay behind once the check is over.
void Updater::check() {
    if (settings_.publicKey.empty()) {
        set(Failed{.withoutKey = true});
        return;
    }
    auto key = readPublicKey(settings_.publicKey);
    if (!key.isOk()) {
        set(Failed{});
        return;
    }
    auto manifest = fetch(
        settings_.endpoint, settings_.manifest, [](std::string_view) {}, stopped_);
    // The fetch error is passed on as a failed Release, so one branch handles both an unreachable
    // manifest and an unreadable one.
    auto release = manifest.isOk() ? readManifest(manifest.value(), settings_.platform)
                                   : Result<Release>::fail(manifest.error());
    if (!release.isOk()) {
        // After stop the failure is the requested cancellation, not worth a line in the log.
        if (!stopped_) log_("update check: " + release.error());
        set(Failed{});
        return;
    }
    if (!isNewer(release.value().version, settings_.currentVersion)) {
        set(UpToDate{});
        return;
    }
    set(Downloading{release.value().version});

    auto package = download(release.value());
    if (!package.isOk()) {
        if (!stopped_) log_("update download: " + package.error());
        set(Failed{});
        return;
    }
    set(Ready{release.value().version, std::move(package.value())});
}

// The package, checked against its signature as it arrives.
Result<std::string> Updater::download(const Release& release) {
    // value is used below without a test because check has already read this same key
    // successfully.
    auto key = readPublicKey(settings_.publicKey);
    auto signature = readSignature(release.signature);
    if (!signature.isOk()) return Result<std::string>::fail(signature.error());
    SignatureCheck verdict(key.value(), signature.value());
    // This and the comment are compared before the fetch, so an offer that cannot pass costs no
    // download. The comment is only claimed at this point; finish proves that the key signed it.
    if (signature.value().id != key.value().id) {
        return Result<std::string>::fail(
            "The update was signed with another key than this build's.");
    }
    if (signature.value().trustedComment != expectedComment(release)) {
        return Result<std::string>::fail(
            "The update's signature is for another file or version than the one offered.");
    }
    // fetch returns only when the transfer is over, so the callback's reference to verdict stays
    // valid throughout.
    auto package = fetch(
        release.url, settings_.package, [&verdict](std::string_view piece) { verdict.add(piece); },
        stopped_);
    if (!package.isOk()) return package;
    // The package is handed out only after this verdict, so a Ready state holds bytes that matched
    // their signature.
    if (auto checked = verdict.finish(); !checked.isOk()) {
        return Result<std::string>::fail(checked.error());
    }
    return package;
}

// done runs inside the lock's callback, as it does in recheck, so it should be brief.
void Updater::describe(std::function<void(nlohmann::json)> done) {
    state_.withLock([this, done = std::move(done)](State& state) {
        auto answer = describeState(state, settings_.currentVersion);
        done(std::move(answer));
    });
}

void Updater::recheck(std::function<void()> done) {
    state_.withLock([this, done = std::move(done)](State& state) {
        if (std::holds_alternative<UpToDate>(state) || std::holds_alternative<Failed>(state)) {
            // Switched while the lock is held, so a second recheck finds Looking and starts no
            // second check. done is called in either case.
            state = Looking{};
            startCheck();
        }
        done();
    });
}

void Updater::install(std::function<void(Result<std::filesystem::path>)> done) {
    state_.withLock([this, done = std::move(done)](State& state) mutable {
        // Any state but Ready stays as it is: taking it out would leave Looking with no check
        // running, and the page would read "checking" until the next start.
        if (!std::holds_alternative<Ready>(state)) {
            done(Result<std::filesystem::path>::fail(kStillDownloading));
            return;
        }
        // Moved out of the state, so the package exists once, and shared because a std::function
        // must be copyable.
        auto ready = std::make_shared<Ready>(std::move(std::get<Ready>(state)));
        // With Ready gone, a second install is refused and installOnClose finds nothing to install
        // again. After a success the state stays Looking, as the caller is expected to restart.
        state = Looking{};
        blocking_([this, ready, done = std::move(done)] {
            auto installed = installer_.install(ready->version, ready->package);
            if (installed.isOk()) {
                done(std::move(installed));
                return;
            }
            log_("update install: " + installed.error());
            // The update is dropped; Failed lets the page offer the site and a recheck.
            set(Failed{});
            done(Result<std::filesystem::path>::fail(kInstallFailed));
        });
    });
}

// Takes the state out under the lock and installs outside it. The reference to taken is valid
// because the call waits for the callback to finish.
void Updater::installOnClose() {
    State taken;
    state_.withLockBlocking([&taken](State& state) { taken = std::exchange(state, Looking{}); });
    auto* ready = std::get_if<Ready>(&taken);
    if (!ready) return;
    auto installed = installer_.install(ready->version, ready->package);
    if (!installed.isOk()) log_("update on close: " + installed.error());
}

// A running fetch sees the flag at its next progress call. It is not reset here, so later
// transfers are cancelled too.
void Updater::stop() { stopped_ = true; }

}  // namespace tessaly::update
