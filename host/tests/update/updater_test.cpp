/*
 * Drives the updater from check to install against a local server, a real runtime and an installer
 * that only records its calls. Each test sets the server's answers, starts an updater and polls
 * its described state until it changes, then compares that state, the log lines, the request
 * counts and the installs. The updater answers through callbacks, which the fixture turns into
 * blocking calls with promises. Everything the background work touches belongs to the fixture, so
 * the updaters are stopped and the runtime joined before any of it is destroyed.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "runtime/runtime.hpp"
#include "signing.hpp"

using namespace tessaly::update;
using tessaly::Result;
using tessaly::testing::Answer;
using tessaly::testing::LoopbackServer;
using tessaly::testing::TestKey;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class FakeInstaller : public tessaly::platform::Installer {
  public:
    std::vector<std::pair<std::string, std::string>> installed;  // version, package
    std::optional<std::string> failWith;

    Result<fs::path> install(const std::string& version, const std::string& package) override {
        std::lock_guard guard(mutex_);
        // Recorded before the failure is decided, so count gives attempts, not successes.
        installed.emplace_back(version, package);
        if (failWith) return Result<fs::path>::fail(*failWith);
        return Result<fs::path>::ok("/new/" + version + "/bin/tessaly");
    }
    void dropOldVersions() override {}
    std::size_t count() {
        std::lock_guard guard(mutex_);
        return installed.size();
    }

  private:
    std::mutex mutex_;
};

// Its size matters: below the default package cap of 1 MiB, and just under the tighter cap the
// faulty downloads use.
const std::string kPackage(50000, 'p');
// What the release script signs: the version and the file's name.
constexpr const char* kComment = "tessaly 0.4.0 package.tar.gz";

// Members are destroyed in reverse order, so the updaters go before the runtime, log and installer
// they refer to, and the server goes last.
class UpdaterTest : public ::testing::Test {
  protected:
    LoopbackServer server;
    TestKey key;
    FakeInstaller installer;
    tessaly::runtime::Runtime runtime{2, 2};
    std::mutex logLock;
    std::vector<std::string> lines;
    std::unique_ptr<Updater> updater;
    std::vector<std::unique_ptr<Updater>> earlier;

    void offer(const std::string& version, const std::string& signature) {
        Json manifest = {
            {"version", version},
            {"notes", "notes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.url("/downloads/package.tar.gz")}, {"signature", signature}}}}}};
        // The package address in the manifest is this server's own, so a download shows up in the
        // same request counts.
        server.answer("/downloads/latest.json", {200, manifest.dump()});
    }

    void start(std::string publicKey = "", std::size_t packageCap = 1 << 20,
               std::string endpoint = "", bool withoutKey = false) {
        // An earlier updater may still be passing its lock on; it lives until the runtime ends.
        if (updater) earlier.push_back(std::move(updater));
        // An empty endpoint or key means the fixture's own. Because of that, an empty key cannot
        // ask for a build without one; withoutKey does, and it wins over publicKey. The manifest
        // is capped at 65536 bytes, separately from the package.
        Settings settings{"0.3.10",
                          endpoint.empty() ? server.url("/downloads/latest.json") : endpoint,
                          withoutKey          ? ""
                          : publicKey.empty() ? key.publicLine()
                                              : publicKey,
                          "linux-x86_64",
                          {.maxBytes = 1 << 16, .totalSeconds = 10, .loopbackHttp = true},
                          {.maxBytes = packageCap, .totalSeconds = 10, .loopbackHttp = true}};
        updater = std::make_unique<Updater>(
            settings, [this](auto work) { runtime.spawn(std::move(work)); },
            [this](auto work) { runtime.spawnBlocking(std::move(work)); }, installer,
            [this](const std::string& line) {
                // Lines are written by the updater's work on other threads while the test reads
                // them.
                std::lock_guard guard(logLock);
                lines.push_back(line);
            });
        updater->startCheck();
    }

    void TearDown() override {
        for (auto& old : earlier) old->stop();
        if (updater) updater->stop();
        // Work already begun may still use the log, the installer or the callbacks, so it has to
        // end while the fixture is whole.
        runtime.join();
    }

    Json state() {
        std::promise<Json> answer;
        updater->describe([&answer](Json state) { answer.set_value(std::move(state)); });
        // Blocks until the callback has run, which also keeps the promise it refers to alive long
        // enough.
        return answer.get_future().get();
    }

    // The state once it is no longer `looking` (or no longer `while`), within a few seconds.
    Json settle(const Json& whileIn = {{"current", "0.3.10"}, {"looking", true}}) {
        // At most 500 tries 10 ms apart, about five seconds.
        for (int i = 0; i < 500; ++i) {
            Json now = state();
            // Any other state ends the wait, including one the test did not expect, so a wrong
            // outcome shows at once and not after the time limit.
            if (now != whileIn) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Out of time, the unchanged state is returned, and the caller's comparison then fails
        // with it printed.
        return state();
    }

    // The state once neither a check nor a download is under way.
    Json settleDownload() {
        Json after = settle();
        // While downloading, "ready" is false, so it waits for that very state to pass. Failed and
        // up-to-date states have no "ready"; the default true returns them as they are, as it does
        // a finished download.
        return after.value("ready", true) ? after : settle(after);
    }

    void recheck() {
        std::promise<void> done;
        updater->recheck([&done] { done.set_value(); });
        // Callers look at the state right afterwards, so they rely on the callback coming once the
        // recheck has taken effect. Were it to come earlier, settle could return the old failure.
        done.get_future().wait();
    }

    Result<fs::path> install() {
        std::promise<Result<fs::path>> answer;
        updater->install(
            [&answer](Result<fs::path> result) { answer.set_value(std::move(result)); });
        return answer.get_future().get();
    }

    std::vector<std::string> logged() {
        std::lock_guard guard(logLock);
        // Hands out a copy, so the assertions need not hold the lock.
        return lines;
    }

    Json ready(const std::string& version) {
        return {
            {"current", "0.3.10"}, {"version", version}, {"ready", true}, {"asks_password", false}};
    }
};

// Whole states are compared, so an extra field such as "no_key" makes a comparison fail.
const Json kFailed = {{"current", "0.3.10"}, {"failed", true}};
const Json kUpToDate = {{"current", "0.3.10"}};

}  // namespace

TEST_F(UpdaterTest, WithoutAServerTheCheckFails) {
    std::string gone;
    {
        // It lives just long enough to be given a port; once it is destroyed nothing listens there
        // and the connection is refused.
        LoopbackServer closed;
        gone = closed.url("/downloads/latest.json");
    }
    start("", 1 << 16, gone);
    EXPECT_EQ(settle(), kFailed);
    auto written = logged();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].starts_with("update check: ")) << written[0];
}

TEST_F(UpdaterTest, ABuildWithoutAKeySaysSoWithoutAsking) {
    // An answer is in place, so the zero count below means the updater did not ask, not that there
    // was nothing to find.
    server.answer("/downloads/latest.json", {200, "{}"});
    start("", 1 << 16, "", true);
    EXPECT_EQ(settle(), Json({{"current", "0.3.10"}, {"failed", true}, {"no_key", true}}));
    EXPECT_EQ(server.requests("/downloads/latest.json"), 0);
    EXPECT_TRUE(logged().empty());  // said once at start-up, not at every check
}

TEST_F(UpdaterTest, ManifestOutcomes) {
    struct Case {
        const char* name;
        // Called inside the loop, after the reset to 404, so "missing manifest" needs to do
        // nothing.
        std::function<void()> serve;
        Json state;
        const char* line;  // the start of the one line written, or nothing
    };
    const Case cases[] = {
        {"own version", [&] { offer("0.3.10", key.sign(kPackage, kComment)); }, kUpToDate, nullptr},
        {"older version", [&] { offer("0.3.9", key.sign(kPackage, kComment)); }, kUpToDate,
         nullptr},
        {"missing manifest", [] {}, kFailed, "update check: "},
        {"redirected to plain http",
         [&] {
             Answer moved{302, ""};
             // Plain http to this host is allowed for the first request, since the settings turn
             // loopbackHttp on, yet a redirect to it must still be refused.
             moved.location = "http://127.0.0.1:9/downloads/latest.json";
             server.answer("/downloads/latest.json", moved);
         },
         kFailed, "update check: The update site redirected "},
        {"not a manifest",
         [&] {
             server.answer("/downloads/latest.json", {200, "<html>hello</html>"});
         },
         kFailed, "update check: The update manifest is not a JSON object."},
        {"huge manifest",
         [&] {
             // 131072 bytes, twice the manifest cap of 65536.
             server.answer("/downloads/latest.json", {200, std::string(1 << 17, ' ')});
         },
         kFailed, "update check: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left behind, as all cases share one server.
        server.answer("/downloads/latest.json", {404, ""});
        c.serve();
        lines.clear();
        start();
        EXPECT_EQ(settle(), c.state);
        auto written = logged();
        if (c.line) {
            ASSERT_EQ(written.size(), 1u);
            EXPECT_TRUE(written[0].starts_with(c.line)) << written[0];
        } else {
            EXPECT_TRUE(written.empty());
        }
        // Counts add up over the cases, so zero here means that none so far has fetched a package.
        EXPECT_EQ(server.requests("/downloads/package.tar.gz"), 0);
    }
}

TEST_F(UpdaterTest, ANewerVersionDownloadsAndBecomesReady) {
    offer("0.4.0", key.sign(kPackage, kComment));
    // Holds the package back so the downloading state stays put while it is examined. If an
    // assertion ends the test early, destroying the promise also wakes the waiting server thread.
    std::promise<void> letGo;
    server.answer("/downloads/package.tar.gz",
                  {200, kPackage, std::nullopt, letGo.get_future().share()});
    start();
    const Json downloading = {{"current", "0.3.10"}, {"version", "0.4.0"}, {"ready", false}};
    // This ends the looking state only; the download has begun but cannot finish before letGo is
    // set.
    EXPECT_EQ(settle(), downloading);

    // Neither a recheck nor an install request disturbs the download.
    recheck();
    auto refused = install();
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.error(), "The update is still downloading.");
    EXPECT_EQ(state(), downloading);

    letGo.set_value();
    EXPECT_EQ(settle(downloading), ready("0.4.0"));
    recheck();
    EXPECT_EQ(state(), ready("0.4.0"));
    // One request after two rechecks: neither the one during the download nor the one in the ready
    // state asked the server again.
    EXPECT_EQ(server.requests("/downloads/latest.json"), 1);
    EXPECT_EQ(server.requests("/downloads/package.tar.gz"), 1);
    EXPECT_TRUE(logged().empty());
    // A finished download waits to be installed; becoming ready does not install it.
    EXPECT_EQ(installer.count(), 0u);
}

TEST_F(UpdaterTest, AFaultyDownloadFailsAndInstallsNothing) {
    // Its id differs from the fixture key's, so the refusal names another key and not a mismatch.
    TestKey stranger(0x77);
    struct Case {
        const char* name;
        std::string signature;
        Answer package;
        const char* line;
    };
    // Each case spoils one thing and leaves the rest valid. The tampered package has 50001 bytes,
    // under the cap of 51000, so the signature has to catch it. The oversized one has 100000 bytes
    // and a correct signature, so only the cap can. The truncated one sends 25000 bytes after
    // promising 50000. The three comment cases are properly signed, but their trusted comment does
    // not name version 0.4.0 and package.tar.gz.
    const Case cases[] = {
        {"bad signature",
         stranger.sign(kPackage, kComment),
         {200, kPackage},
         "update download: The update was signed with another key than this build's."},
        {"tampered package",
         key.sign(kPackage, kComment),
         {200, kPackage + "x"},
         "update download: The update's signature does not match it."},
        {"truncated package",
         key.sign(kPackage, kComment),
         {200, kPackage, kPackage.size() / 2},
         "update download: "},
        {"oversized package",
         key.sign(kPackage + kPackage, kComment),
         {200, kPackage + kPackage},
         "update download: The download from "},
        {"missing package", key.sign(kPackage, kComment), {404, "gone"}, "update download: "},
        {"signed as another file",
         key.sign(kPackage, "tessaly 0.4.0 some-other-file.tar.gz"),
         {200, kPackage},
         "update download: The update's signature is for another file or version than the one "
         "offered."},
        {"signed as another version",
         key.sign(kPackage, "tessaly 0.0.1 package.tar.gz"),
         {200, kPackage},
         "update download: The update's signature is for another file or version than the one "
         "offered."},
        {"signed without saying",
         key.sign(kPackage),
         {200, kPackage},
         "update download: The update's signature is for another file or version than the one "
         "offered."},
        {"garbled signature",
         "untrusted comment: x\n!!\n",
         {200, kPackage},
         "update download: The update's signature is not a minisign signature."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offer("0.4.0", c.signature);
        server.answer("/downloads/package.tar.gz", c.package);
        lines.clear();
        // Leaves room for 1000 bytes beyond the proper package.
        start("", kPackage.size() + 1000);
        EXPECT_EQ(settleDownload(), kFailed);
        auto written = logged();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(written[0].starts_with(c.line)) << written[0];
        // Closing after a failure must not install the refused package.
        updater->installOnClose();
        EXPECT_EQ(installer.count(), 0u);
    }
}

TEST_F(UpdaterTest, RecheckAfterAFailureLooksAgain) {
    // No answer is set yet, so the server replies 404 and the first check fails.
    start();
    EXPECT_EQ(settle(), kFailed);
    offer("0.4.0", key.sign(kPackage, kComment));
    server.answer("/downloads/package.tar.gz", {200, kPackage});
    recheck();
    EXPECT_EQ(settleDownload(), ready("0.4.0"));
    // One request for the failed check and one for the recheck, made by the same updater.
    EXPECT_EQ(server.requests("/downloads/latest.json"), 2);
}

TEST_F(UpdaterTest, InstallingFromReady) {
    offer("0.4.0", key.sign(kPackage, kComment));
    server.answer("/downloads/package.tar.gz", {200, kPackage});
    start();
    ASSERT_EQ(settleDownload(), ready("0.4.0"));

    auto installed = install();
    ASSERT_TRUE(installed.isOk()) << installed.error();
    EXPECT_EQ(installed.value(), "/new/0.4.0/bin/tessaly");
    ASSERT_EQ(installer.count(), 1u);
    // Reading the list without its lock is fine here, because install has already returned its
    // result.
    EXPECT_EQ(installer.installed[0], std::make_pair(std::string("0.4.0"), kPackage));
    // Taken out: the host restarts now, and closing installs nothing more.
    EXPECT_EQ(state(), (Json{{"current", "0.3.10"}, {"looking", true}}));
    // The ready update was handed to the install above, so closing finds nothing left.
    updater->installOnClose();
    EXPECT_EQ(installer.count(), 1u);
}

TEST_F(UpdaterTest, AFailedInstallSaysSoAndOffersTheSite) {
    offer("0.4.0", key.sign(kPackage, kComment));
    server.answer("/downloads/package.tar.gz", {200, kPackage});
    // The installer's reason goes to the log only; the user gets a general message that points to
    // the site.
    installer.failWith = "the folder /usr cannot be written";
    start();
    ASSERT_EQ(settleDownload(), ready("0.4.0"));
    auto installed = install();
    ASSERT_FALSE(installed.isOk());
    EXPECT_EQ(installed.error(),
              "The update could not be installed. The site has the new version to download.");
    EXPECT_EQ(logged(),
              std::vector<std::string>{"update install: the folder /usr cannot be written"});
    // The failed install does not go back to ready, so the state offers no second try with the
    // same package.
    EXPECT_EQ(state(), kFailed);
}

TEST_F(UpdaterTest, InstallOnCloseInstallsAReadyUpdateOnce) {
    offer("0.4.0", key.sign(kPackage, kComment));
    server.answer("/downloads/package.tar.gz", {200, kPackage});
    start();
    ASSERT_EQ(settleDownload(), ready("0.4.0"));
    updater->installOnClose();
    // The first call takes the ready update out of the state, so the second has nothing to
    // install.
    updater->installOnClose();
    EXPECT_EQ(installer.count(), 1u);

    installer.failWith = "disk full";
    recheck();  // Looking after close: nothing starts
    // The one request is the one from start; after closing, a recheck returns without asking.
    EXPECT_EQ(server.requests("/downloads/latest.json"), 1);
}

TEST_F(UpdaterTest, InstallInAnotherStateLeavesThatState) {
    // The offered version equals the running one, so the check ends as up to date with nothing to
    // download.
    offer("0.3.10", key.sign(kPackage, kComment));
    start();
    ASSERT_EQ(settle(), kUpToDate);
    auto refused = install();
    ASSERT_FALSE(refused.isOk());
    // The refusal has the same words as during a download; what counts is that the state stays as
    // it was.
    EXPECT_EQ(refused.error(), "The update is still downloading.");
    EXPECT_EQ(state(), kUpToDate);
    updater->installOnClose();
    EXPECT_EQ(installer.count(), 0u);
}

TEST_F(UpdaterTest, ABuildWithoutAKeyNeverAsks) {
    // This key is present but unreadable. It fails before any request, as an empty key does, but
    // without the "no_key" field that an empty one adds.
    start("not a key");
    EXPECT_EQ(settle(), kFailed);
    EXPECT_EQ(server.requests("/downloads/latest.json"), 0);
}
