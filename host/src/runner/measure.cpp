#include "runner/measure.hpp"

#include <chrono>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/blanks.hpp"
#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "platform/files.hpp"
#include "runner/failure.hpp"
#include "runner/relay.hpp"
#include "runner/scratch.hpp"
#include "runner/target.hpp"
#include "store/identity.hpp"

namespace tessaly::runner {

namespace fs = std::filesystem;

namespace {

constexpr const char* kChooseTitle = "Choose a git repository";
// As long as an engine may take to remove its clone when asked to stop.
constexpr std::chrono::seconds kStopGrace{5};
// The largest document the store opens again; a larger one could not be shown anyway.
constexpr std::size_t kLargestDocument = std::size_t{128} << 20;

// The engine's failure, or nothing when it finished (exit status 0).
using EngineOutcome = std::optional<std::string>;

// git --version, found through the tool search list; false when it is not there or fails.
bool gitWorks(const std::string& searchList, const RunnerContext& context) {
    auto git = platform::findProgram("git", splitPaths(searchList, context.rules));
    if (!git) return false;
    auto ran = platform::runSilently(
        {*git,
         {"--version"},
         gitCheckEnvironment(engineEnvironment(context.environment, searchList)),
         {}});
    return ran.isOk() && ran.value() == 0;
}

// The engine, with its output cut into lines and the progress ones sent on as they come.
EngineOutcome runEngine(const platform::ChildSpec& command, platform::ChildGroups& children,
                        const std::function<void(const std::string&)>& send,
                        const std::string& host) {
    LineSplitter lines([&send](std::string_view line) {
        auto relayed = relayedLine(line);
        // The engine's last line names the page where it wrote it; the host names where it is kept.
        if (relayed && !relayed->starts_with("[done]")) send(*relayed);
    });
    const std::uint64_t stopsBefore = children.stops();
    auto run = platform::runPiped(command, children,
                                  [&lines](std::string_view bytes) { return lines.feed(bytes); });
    if (!run.isOk()) {
        if (run.error() == platform::kAppEnding) return "The app is closing; nothing was measured.";
        return "The measuring engine would not start: " + run.error();
    }
    lines.finish();
    if (run.value().waitError) return *run.value().waitError;
    if (run.value().status == 0) return std::nullopt;
    if (children.stops() != stopsBefore) return std::string(kCancelledMessage);
    return failureMessage(run.value().errorText, host);
}

// The document's `repo` ("repository" when it has none) and its number of commits; a text that
// does not parse, or nests too deep to parse safely, holds nothing.
std::pair<std::string, std::uint64_t> summaryOf(const std::string& text) {
    const Json document = parseJson(text).value_or(Json());
    std::string repo = "repository";
    std::uint64_t commits = 0;
    if (document.is_object()) {
        if (auto found = document.find("repo"); found != document.end() && found->is_string()) {
            repo = found->get<std::string>();
        }
        if (auto found = document.find("commits"); found != document.end() && found->is_array()) {
            commits = found->size();
        }
    }
    return {repo, commits};
}

// Moves the finished scratch folder into the store: over the kept measurement of the same
// repository in one exchange (the old one stays whole until then, and goes with the scratch
// folder's name), or under a free key of its own. One keep at a time in this app; a key another
// copy of the app takes meanwhile is given up for the next free one. The key, or nothing.
std::optional<std::string> moveIntoStore(const fs::path& storeFolder,
                                         const std::string& scratchName, const std::string& key,
                                         const std::string& source) {
    static std::mutex keeping;
    std::lock_guard one(keeping);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const store::KeepPlace place = store::Store::placeFor(storeFolder, key, source);
        auto moved = place.replaces ? platform::exchangeFolders(storeFolder, scratchName, place.key)
                                    : platform::renameFolder(storeFolder, scratchName, place.key);
        if (!moved) {
            if (place.replaces) platform::removeTree(storeFolder, scratchName);
            return place.key;
        }
    }
    return std::nullopt;
}

// Steps after a finished run: the document, its metadata, the move into the store and
// remembering it. On a failure the caller removes the scratch folder.
Result<Json> keep(store::Store& store, const fs::path& storeFolder, const fs::path& scratch,
                  std::uint64_t at, const std::string& source, const Send& send) {
    auto file = platform::readPlainFile(scratch, {"measurement.json"}, kLargestDocument);
    if (file.status == platform::PlainText::Status::TooLarge) {
        return Result<Json>::fail(std::string(kTooLargeToKeep));
    }
    if (file.status != platform::PlainText::Status::Read) {
        return Result<Json>::fail(std::string(kNoDocument));
    }
    const auto [repo, commits] = summaryOf(file.text);
    if (platform::replaceFile(scratch, "meta.json", store::metaText(repo, commits, at, source))) {
        return Result<Json>::fail(std::string(kNotKept));
    }
    auto key = moveIntoStore(storeFolder, utf8Of(scratch.filename()), keepKey(repo), source);
    if (!key) return Result<Json>::fail(std::string(kNotKept));
    store.rememberLast(storeFolder, *key, repo);
    // The engine named its page in the scratch folder, which is gone now.
    send("[done] " + utf8Of(storeFolder / pathFromUtf8(*key) / "measurement.html"));
    return Result<Json>::ok(Json(std::move(file.text)));
}

// The kept folder of the same repository when it holds the engine's state: measuring it
// again goes on from where it ended, and the kept folder is only read.
std::optional<fs::path> resumableFrom(const fs::path& storeFolder, const std::string& source) {
    auto key = store::Store::keptOf(storeFolder, source);
    if (!key || !platform::isPlainFile(storeFolder, {*key, kStateFile})) return std::nullopt;
    return storeFolder / pathFromUtf8(*key);
}

}  // namespace

std::uint64_t millisecondsNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void measure(const RunnerContext& context, const std::string& rawTarget, Send firstSend,
             Reply firstReply) {
    auto located = locate(trimBlanks(rawTarget));
    if (!located.isOk()) return firstReply(Result<Json>::fail(located.error()));
    // Two calls measuring the same repository share one run.
    auto joined = context.joins->join(store::sameRepository(located.value().source),
                                      std::move(firstSend), std::move(firstReply));
    if (!joined) return;
    Send send = std::move(joined.send);
    Reply reply = std::move(joined.reply);
    auto fail = [&reply](std::string message) { reply(Result<Json>::fail(std::move(message))); };

    const std::string searchList = toolSearchList(
        context.environment("PATH"), context.environment("LOCALAPPDATA"), context.rules);
    if (!gitWorks(searchList, context)) return fail(gitMissingMessage());

    auto resources = context.resourceFolder();
    if (!resources.isOk()) return fail(resources.error());
    const EnginePaths paths = enginePaths(resources.value());

    auto storeFolder = context.store.folder();
    if (!storeFolder.isOk()) return fail(storeFolder.error());

    const std::uint64_t at = context.now();
    auto scratch = makeScratchFolder(storeFolder.value(), at);
    if (!scratch.isOk()) return fail(scratch.error());

    if (located.value().note) send(*located.value().note);
    // The engine on the blocking pool, which answers when it is done; no worker waits for it.
    auto command = engineCommand(paths, located.value().engineTarget, scratch.value(),
                                 engineEnvironment(context.environment, searchList),
                                 resumableFrom(storeFolder.value(), located.value().source));
    context.blocking([context, command = std::move(command), send = std::move(send),
                      reply = std::move(reply), store = storeFolder.value(),
                      scratch = scratch.value(), at, source = located.value().source,
                      host = store::addressHost(located.value().source)] {
        try {
            if (auto failure = runEngine(command, context.children, send, host)) {
                platform::removeTree(scratch.parent_path(), utf8Of(scratch.filename()));
                reply(Result<Json>::fail(*failure));
                return;
            }
            auto kept = keep(context.store, store, scratch, at, source, send);
            if (!kept.isOk())
                platform::removeTree(scratch.parent_path(), utf8Of(scratch.filename()));
            reply(std::move(kept));
        } catch (const std::exception& error) {
            // What the library says names paths and system errors: the log keeps it.
            std::cerr << "measure: " << error.what() << std::endl;
            reply(Result<Json>::fail(std::string(kUnexpected)));
        }
    });
}

Result<Json> cancelMeasuring(platform::ChildGroups& children) {
    children.stopRunning(kStopGrace);
    return Result<Json>::ok(nullptr);
}

Result<Json> pickFolder(platform::Dialogs& dialogs) {
    auto choice = dialogs.pickFolder(kChooseTitle);
    if (choice.kind == platform::DialogChoice::Kind::Chosen) return Result<Json>::ok(choice.text);
    return Result<Json>::ok(nullptr);
}

}  // namespace tessaly::runner
