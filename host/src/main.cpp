#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/routing.hpp"
#include "assets/site.hpp"
#include "bridge/bridge.hpp"
#include "build_config.hpp"
#include "commands/exports.hpp"
#include "commands/recording.hpp"
#include "commands/table.hpp"
#include "commands/video_export.hpp"
#include "core/secret.hpp"
#include "export/export_job.hpp"
#include "platform/folders.hpp"
#include "platform/installer.hpp"
#include "platform/links.hpp"
#include "platform/shell.hpp"
#include "platform/video.hpp"
#include "recording/recordings.hpp"
#include "runner/measure.hpp"
#include "runner/scratch.hpp"
#include "runtime/runtime.hpp"
#include "store/last.hpp"
#include "store/store.hpp"
#include "testing/answered_dialogs.hpp"
#include "update/updater.hpp"
#include "version.hpp"

namespace {

using namespace tessaly;

struct Options {
    bool automation = false;  // let a WebDriver drive the window (end-to-end tests)
    bool reportLoad = false;  // print the time to the first finished page load (benchmarks)
    bool version = false;
    bool help = false;
    std::optional<Result<video_export::ExportJob>> exportJob;  // --export-video and its choices
};

Options readOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (video_export::asksForExport(arguments)) {
        options.exportJob = video_export::readExportArguments(arguments);
        return options;
    }
    for (std::string_view argument : arguments) {
        if (argument == "--automation" && config::kTestHooks) options.automation = true;
        if (argument == "--report-load") options.reportLoad = true;
        if (argument == "--version") options.version = true;
        if (argument == "--help" || argument == "-h") options.help = true;
    }
    return options;
}

// The export command's save dialog: the video goes to the file it was told.
class SaveTo final : public platform::Dialogs {
  public:
    explicit SaveTo(std::filesystem::path out) : out_(std::move(out)) {}
    platform::DialogChoice pickFolder(std::string_view) override {
        return platform::DialogChoice::cancelled();
    }
    platform::DialogChoice saveFile(const platform::SaveRequest&) override {
        return platform::DialogChoice::chosen(out_.string());
    }

  private:
    std::filesystem::path out_;
};

// What the export command prints and how it ends; the page's sentences come through here. A page
// that stops answering (a web process that crashed twice) ends it with a sentence, never a hang.
class ExportRun {
  public:
    explicit ExportRun(platform::Shell& shell) : shell_(shell) {}

    void report(const std::string& line) {
        {
            std::lock_guard guard(lock_);
            heard_ = std::chrono::steady_clock::now();
        }
        std::cout << line << std::endl;
    }

    void finish(const std::string& message, bool failed) {
        {
            std::lock_guard guard(lock_);
            if (finished_) return;
            finished_ = true;
            status_ = failed ? 1 : 0;
        }
        changed_.notify_all();
        (failed ? std::cerr : std::cout) << message << std::endl;
        shell_.close();
    }

    // Runs the window until the page has ended the command; the command's exit status.
    int run() {
        std::thread watchdog([this] { watch(); });
        shell_.run();
        finish("The export stopped before the video was written.", true);
        watchdog.join();
        std::lock_guard guard(lock_);
        return status_;
    }

  private:
    static constexpr auto kSilence = std::chrono::minutes(5);

    void watch() {
        std::unique_lock lock(lock_);
        while (!finished_) {
            changed_.wait_for(lock, std::chrono::seconds(1));
            if (!finished_ && std::chrono::steady_clock::now() - heard_ > kSilence) {
                lock.unlock();
                finish("The page stopped answering for 5 minutes, so no video was written.", true);
                return;
            }
        }
    }

    platform::Shell& shell_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
    bool finished_ = false;
    int status_ = 1;
};

// The job for the page, or the sentence that ends the command before any window opens.
Result<nlohmann::json> prepareExport(const video_export::ExportJob& job) {
    if (auto out = video_export::checkExportOutput(job.out); !out.isOk()) {
        return Result<nlohmann::json>::fail(out.error());
    }
    auto text = video_export::readExportDocument(job.document);
    if (!text.isOk()) return Result<nlohmann::json>::fail(text.error());
    return Result<nlohmann::json>::ok(video_export::jobForPage(job, std::move(text.value())));
}

// The bridge answers through the web view.
class ShellTransport final : public bridge::Transport {
  public:
    explicit ShellTransport(platform::Shell& shell) : shell_(shell) {}
    void settle(const std::string& call, bool ok, const std::string& value) override {
        shell_.settle(call, ok, value);
    }
    void deliver(const std::string& channel, const std::string& message) override {
        shell_.deliver(channel, message);
    }
    void runOnMain(std::function<void()> work) override { shell_.runOnMain(std::move(work)); }

  private:
    platform::Shell& shell_;
};

// A release build opens no door into its pages: WebKit would otherwise serve its inspector to
// whoever set these before starting the app.
void closeInspectorServers() {
    if (config::kTestHooks) return;
    for (const char* name :
         {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) {
        unsetenv(name);
    }
}

// Where a recording is encoded before it is saved: the cache, which the user may clear.
std::filesystem::path recordingFolder() {
    auto cache = platform::userCacheFolder();
    return (cache.isOk() ? cache.value() : std::filesystem::temp_directory_path()) /
           config::kAppId / "recordings";
}

platform::WindowOptions mainWindow(const assets::Site& site) {
    return {config::kWindowLabel,          config::kWindowTitle,     config::kWindowWidth,
            config::kWindowHeight,         config::kWindowMinWidth,  config::kWindowMinHeight,
            std::string(assets::kHomeUrl), site.read("app-icon.png")};
}

update::Settings updateSettings() {
    constexpr std::size_t kMiB = 1024 * 1024;
    update::Settings settings{config::kVersion,
                              config::kUpdateEndpoint,
                              config::kUpdatePublicKey,
                              config::kUpdatePlatform,
                              {.maxBytes = kMiB, .totalSeconds = 60},
                              {.maxBytes = 512 * kMiB, .totalSeconds = 60 * 60}};
    // Only a build for the tests takes its update site (plain http on loopback) and key from the
    // end-to-end test that serves the update.
    const char* testSite = config::kTestHooks ? std::getenv("TESSALY_TEST_UPDATE_SITE") : nullptr;
    if (testSite && *testSite) {
        const char* key = std::getenv("TESSALY_TEST_UPDATE_KEY");
        settings.endpoint = std::string(testSite) + "/downloads/latest.json";
        settings.publicKey = key ? key : "";
        settings.manifest.loopbackHttp = settings.package.loopbackHttp = true;
    }
    return settings;
}

std::filesystem::path runningExecutable(const char* argv0) {
    auto folder = platform::executableFolder();
    return folder.isOk() ? folder.value() / std::filesystem::path(argv0).filename()
                         : std::filesystem::path(argv0);
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    try {
        // Configuration and the platform services; dialogs and the link opener come with the shell.
        const Options options = readOptions(argc, argv);
        if (options.version) {
            std::cout << productBanner() << "\n";
            return 0;
        }
        if (options.help) {
            std::cout << video_export::usageText(
                std::filesystem::path(argv[0]).filename().string());
            return 0;
        }
        const bool exporting = options.exportJob.has_value();
        nlohmann::json exportPage;
        if (exporting) {
            auto prepared = options.exportJob->isOk()
                                ? prepareExport(options.exportJob->value())
                                : Result<nlohmann::json>::fail(options.exportJob->error());
            if (!prepared.isOk()) {
                std::cerr << prepared.error() << "\n";
                return 1;
            }
            exportPage = std::move(prepared.value());
        }
        closeInspectorServers();
        const assets::Site& site = assets::builtInSite();
        // Fresh at every start; only the bridge script of the app's own page is handed it.
        const std::string caller = newSecret();
        auto shell = platform::createShell(
            {config::kAppId, std::string(assets::kScheme), std::string(assets::kHost), caller,
             [&site](std::string_view uri) { return assets::servesPage(site, uri); },
             options.automation, exporting});

        // Shared state: no measurement yet; the update state in Looking.
        store::Last last;
        runtime::Runtime runtime(4, 4);
        auto installer = platform::createInstaller(runningExecutable(argv[0]));
        const update::Settings updates = updateSettings();
        update::Updater updater(
            updates, [&runtime](auto work) { runtime.spawn(std::move(work)); },
            [&runtime](auto work) { runtime.spawnBlocking(std::move(work)); }, *installer,
            [](const std::string& line) { std::cerr << line << std::endl; });
        std::optional<std::filesystem::path> restartTarget;
        std::mutex restartLock;
        auto restart = [&](const std::filesystem::path& executable) {
            {
                std::lock_guard guard(restartLock);
                restartTarget = executable;
            }
            shell->close();
        };

        // The command table. Worker commands mostly wait (on a dialog or a lock), so a few
        // threads serve them all.
        store::Store store(platform::userDataFolder, config::kAppId, last);
        store.removeLeftovers();
        platform::ChildGroups children;
        const runner::RunnerContext runner{
            store,
            children,
            platform::resourceFolder,
            runner::hostVariable,
            runner::kLinuxRules,
            [&runtime](auto work) { runtime.spawnBlocking(std::move(work)); },
            runner::millisecondsNow};
        // What a crash or a failed keep left in the store goes, without delaying the window.
        runtime.spawnBlocking([&store] {
            if (auto folder = store.folder(); folder.isOk()) {
                runner::removeStaleScratchFolders(folder.value());
            }
        });
        testing::AnsweredDialogs answered(*shell);
        SaveTo savedToOut(exporting ? options.exportJob->value().out : std::filesystem::path());
        platform::Dialogs& dialogs = exporting ? static_cast<platform::Dialogs&>(savedToOut)
                                     : config::kTestHooks
                                         ? static_cast<platform::Dialogs&>(answered)
                                         : *shell;
        recording::Recordings recordings(platform::createVideoEncoder, recordingFolder());
        auto commands = commands::hostCommands(store, runner, dialogs, platform::openInBrowser,
                                               updater, restart);
        for (auto& command : commands::recordingCommands(recordings, dialogs)) {
            commands.push_back(std::move(command));
        }
        for (auto& command : commands::exportCommands(dialogs)) {
            commands.push_back(std::move(command));
        }
        ExportRun exportRun(*shell);
        const commands::ExportHooks exportHooks{
            std::move(exportPage),
            [&exportRun](const std::string& line) { exportRun.report(line); },
            [&exportRun](const std::string& message, bool failed) {
                exportRun.finish(message, failed);
            }};
        if (exporting) {
            for (auto& command : commands::videoExportCommands(exportHooks)) {
                commands.push_back(std::move(command));
            }
        }
        ShellTransport transport(*shell);
        bridge::Bridge bridge(std::move(commands), transport,
                              {[&runtime](auto work) { runtime.spawn(std::move(work)); },
                               [&runtime](auto work) { runtime.spawnDialog(std::move(work)); }},
                              caller);

        shell->onRequest([&site](std::string_view uri) { return assets::respond(site, uri); });
        shell->onMessage([&bridge](std::string_view message) { bridge.receive(message); });
        shell->onUpload(
            [&recordings](std::string_view uri, std::string body) {
                return recordings.frame(uri, std::move(body));
            },
            recording::kLargestFrame);
        if (options.reportLoad) {
            shell->onLoaded([started, reported = false]() mutable {
                if (reported) return;
                reported = true;
                auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                std::printf("loaded %lld ms\n", static_cast<long long>(elapsed.count()));
                std::fflush(stdout);
            });
        }

        // The window on the home page (the export's page, never shown, for the export command);
        // failing here ends the app with the cause.
        auto window = mainWindow(site);
        if (exporting) window.startUrl = std::string(assets::kHomeUrl) + "open/?export";
        shell->open(window);
        if (exporting) {
            int status = exportRun.run();
            runtime.join();
            return status;
        }
        installer->dropOldVersions();

        // The update check in the background; a build without a key can never trust an update.
        if (updates.publicKey.empty()) {
            std::cerr << "update check: This build has no key to check updates with, so it "
                         "cannot update itself.\n";
        }
        updater.startCheck();

        // The event loop, until the window closes. An engine still measuring is ended (its
        // measurement then clears its scratch folder), a ready update is installed, and the
        // workers finish before the state goes.
        shell->run();
        children.endAll(std::chrono::seconds(5));
        updater.stop();
        updater.installOnClose();
        runtime.join();
        if (restartTarget) {
            platform::restartInto(*restartTarget, argv);
            std::cerr << "update install: " << restartTarget->string()
                      << " did not start: " << std::strerror(errno) << "\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "Tessaly could not start: " << error.what() << "\n";
        return 1;
    }
}
