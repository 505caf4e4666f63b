#include <cerrno>
#include <chrono>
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
#include "export/export_run.hpp"
#include "platform/folders.hpp"
#include "platform/installer.hpp"
#include "platform/links.hpp"
#include "platform/shell.hpp"
#include "platform/video.hpp"
#include "recording/recordings.hpp"
#include "runner/measure.hpp"
#include "runner/scratch.hpp"
#include "runtime/runtime.hpp"
#include "startup/arguments.hpp"
#include "store/last.hpp"
#include "store/store.hpp"
#include "testing/answered_dialogs.hpp"
#include "update/updater.hpp"
#include "version.hpp"

namespace {

using namespace tessaly;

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

// The app's state and services, each made after those it needs and so ended before them. The
// export command's app is the same with its page's commands added, the video saved where --out
// says and a window that is never shown.
class App {
  public:
    App(const startup::Arguments& arguments, const char* argv0, nlohmann::json exportPage)
        : exporting_(arguments.action == startup::Action::ExportVideo),
          site_(assets::builtInSite()),
          caller_(newSecret()),
          shell_(platform::createShell(
              {config::kAppId, std::string(assets::kScheme), std::string(assets::kHost), caller_,
               [&site = site_](std::string_view uri) { return assets::servesPage(site, uri); },
               arguments.automation, exporting_})),
          installer_(platform::createInstaller(runningExecutable(argv0))),
          updates_(updateSettings()),
          updater_(
              updates_, [this](auto work) { runtime_.spawn(std::move(work)); },
              [this](auto work) { runtime_.spawnBlocking(std::move(work)); }, *installer_,
              [](const std::string& line) { std::cerr << line << std::endl; }),
          store_(platform::userDataFolder, config::kAppId, last_),
          runner_{store_,
                  children_,
                  platform::resourceFolder,
                  runner::hostVariable,
                  runner::kLinuxRules,
                  [this](auto work) { runtime_.spawnBlocking(std::move(work)); },
                  runner::millisecondsNow},
          answered_(*shell_),
          savedToOut_(arguments.exportJob.out),
          dialogs_(exporting_           ? static_cast<platform::Dialogs&>(savedToOut_)
                   : config::kTestHooks ? static_cast<platform::Dialogs&>(answered_)
                                        : *shell_),
          recordings_(platform::createVideoEncoder, recordingFolder()),
          exportRun_(*shell_),
          exportHooks_{std::move(exportPage),
                       [this](const std::string& line) { exportRun_.report(line); },
                       [this](const std::string& message, bool failed) {
                           exportRun_.finish(message, failed);
                       }},
          transport_(*shell_),
          bridge_(commandTable(), transport_,
                  {[this](auto work) { runtime_.spawn(std::move(work)); },
                   [this](auto work) { runtime_.spawnDialog(std::move(work)); }},
                  caller_) {
        clearStore();
        connectPages();
    }

    // Prints the time from `started` to the first finished page load.
    void reportFirstLoad(std::chrono::steady_clock::time_point started) {
        shell_->onLoaded([started, reported = false]() mutable {
            if (reported) return;
            reported = true;
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::printf("loaded %lld ms\n", static_cast<long long>(elapsed.count()));
            std::fflush(stdout);
        });
    }

    // Builds the window on its start page (the export's page for the export command); throws
    // with the cause when it cannot.
    void openWindow() {
        auto window = mainWindow(site_);
        if (exporting_) window.startUrl = std::string(assets::kHomeUrl) + "open/?export";
        shell_->open(window);
    }

    // The export command, until the page has ended it; its exit status.
    int runExport() {
        int status = exportRun_.run();
        runtime_.join();
        return status;
    }

    // The window until it closes; the exit status, unless an installed update takes the process
    // over.
    int runWindow(char** argv) {
        installer_->dropOldVersions();
        checkForUpdates();
        shell_->run();
        close();
        auto target = restartTarget();
        if (!target) return 0;
        platform::restartInto(*target, argv);
        std::cerr << "update install: " << target->string()
                  << " did not start: " << std::strerror(errno) << "\n";
        return 1;
    }

  private:
    std::vector<bridge::Command> commandTable() {
        auto commands = commands::hostCommands(
            store_, runner_, dialogs_, platform::openInBrowser, updater_,
            [this](const std::filesystem::path& executable) { restartAfterClose(executable); });
        auto add = [&commands](std::vector<bridge::Command> more) {
            for (auto& command : more) commands.push_back(std::move(command));
        };
        add(commands::recordingCommands(recordings_, dialogs_));
        add(commands::exportCommands(dialogs_));
        if (exporting_) add(commands::videoExportCommands(exportHooks_));
        return commands;
    }

    // What a removal left half-done goes now, and what a crash or a failed keep left in the
    // store without delaying the window.
    void clearStore() {
        store_.removeLeftovers();
        runtime_.spawnBlocking([this] {
            if (auto folder = store_.folder(); folder.isOk()) {
                runner::removeStaleScratchFolders(folder.value());
            }
        });
    }

    void connectPages() {
        shell_->onRequest(
            [&site = site_](std::string_view uri) { return assets::respond(site, uri); });
        shell_->onMessage([this](std::string_view message) { bridge_.receive(message); });
        shell_->onUpload(
            [this](std::string_view uri, std::string body) {
                return recordings_.frame(uri, std::move(body));
            },
            recording::kLargestFrame);
    }

    // In the background; a build without a key can never trust an update.
    void checkForUpdates() {
        if (updates_.publicKey.empty()) {
            std::cerr << "update check: This build has no key to check updates with, so it "
                         "cannot update itself.\n";
        }
        updater_.startCheck();
    }

    // After the event loop: an engine still measuring is ended (its measurement then clears its
    // scratch folder), a ready update is installed, and the workers finish before the state goes.
    void close() {
        children_.endAll(std::chrono::seconds(5));
        updater_.stop();
        updater_.installOnClose();
        runtime_.join();
    }

    void restartAfterClose(const std::filesystem::path& executable) {
        {
            std::lock_guard guard(restartLock_);
            restartTarget_ = executable;
        }
        shell_->close();
    }

    std::optional<std::filesystem::path> restartTarget() {
        std::lock_guard guard(restartLock_);
        return restartTarget_;
    }

    const bool exporting_;
    const assets::Site& site_;
    // Fresh at every start; only the bridge script of the app's own page is handed it.
    const std::string caller_;
    std::unique_ptr<platform::Shell> shell_;
    store::Last last_;  // no measurement yet
    // Worker commands mostly wait (on a dialog or a lock), so a few threads serve them all.
    runtime::Runtime runtime_{4, 4};
    std::unique_ptr<platform::Installer> installer_;
    const update::Settings updates_;
    update::Updater updater_;
    std::mutex restartLock_;
    std::optional<std::filesystem::path> restartTarget_;
    store::Store store_;
    platform::ChildGroups children_;
    const runner::RunnerContext runner_;
    testing::AnsweredDialogs answered_;
    video_export::SaveTo savedToOut_;
    platform::Dialogs& dialogs_;
    recording::Recordings recordings_;
    video_export::ExportRun exportRun_;
    const commands::ExportHooks exportHooks_;
    ShellTransport transport_;
    bridge::Bridge bridge_;
};

// The window on the home page, with its update check, until it closes.
int startApp(const startup::Arguments& arguments, std::chrono::steady_clock::time_point started,
             char** argv) {
    closeInspectorServers();
    App app(arguments, argv[0], nullptr);
    if (arguments.reportLoad) app.reportFirstLoad(started);
    app.openWindow();
    return app.runWindow(argv);
}

// The export command: its job is checked before any window opens.
int startExport(const startup::Arguments& arguments, char** argv) {
    auto job = video_export::prepareJob(arguments.exportJob);
    if (!job.isOk()) {
        std::cerr << job.error() << "\n";
        return 1;
    }
    closeInspectorServers();
    App app(arguments, argv[0], std::move(job.value()));
    app.openWindow();
    return app.runExport();
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    try {
        auto arguments = startup::readArguments({argv + 1, argv + argc}, config::kTestHooks);
        if (!arguments.isOk()) {
            std::cerr << arguments.error() << "\n";
            return 1;
        }
        switch (arguments.value().action) {
            case startup::Action::PrintVersion:
                std::cout << productBanner() << "\n";
                return 0;
            case startup::Action::PrintHelp:
                std::cout << video_export::usageText(
                    std::filesystem::path(argv[0]).filename().string());
                return 0;
            case startup::Action::ExportVideo:
                return startExport(arguments.value(), argv);
            case startup::Action::OpenWindow:
                return startApp(arguments.value(), started, argv);
        }
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "Tessaly could not start: " << error.what() << "\n";
        return 1;
    }
}
