#include "runner/measure.hpp"

#include <chrono>
#include <mutex>
#include <system_error>

#include "core/json_text.hpp"
#include "core/path_text.hpp"
#include "platform/files.hpp"
#include "runner/failure.hpp"
#include "runner/relay.hpp"
#include "runner/scratch.hpp"
#include "runner/target.hpp"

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
                        const std::function<void(const std::string&)>& send) {
    LineSplitter lines([&send](std::string_view line) {
        if (auto relayed = relayedLine(line)) send(*relayed);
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
    return failureMessage(run.value().errorText);
}

// What two calls measuring the same repository share: a folder by its whole path, links
// resolved; a clone address as typed.
std::string joinKey(const std::string& target) {
    if (isCloneAddress(target)) return target;
    std::error_code unknown;
    fs::path whole = fs::weakly_canonical(fs::absolute(pathFromUtf8(target), unknown), unknown);
    return unknown ? target : utf8Of(whole);
}

// Steps after a finished run: the document, its metadata, the rename into the store and
// remembering it. On a failure the caller removes the scratch folder.
Result<Json> keep(store::Store& store, const fs::path& storeFolder, const fs::path& scratch,
                  std::uint64_t at) {
    auto file = platform::readPlainFile(scratch, {"measurement.json"}, kLargestDocument);
    if (file.status == platform::PlainText::Status::TooLarge) {
        return Result<Json>::fail(std::string(kTooLargeToKeep));
    }
    if (file.status != platform::PlainText::Status::Read) {
        return Result<Json>::fail(std::string(kNoDocument));
    }
    // A text that does not parse, or nests too deep to parse safely, holds nothing.
    const Json document = parseJson(file.text).value_or(Json());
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
    if (platform::replaceFile(scratch, "meta.json", store::metaText(repo, commits, at))) {
        return Result<Json>::fail(std::string(kNotKept));
    }

    // A measurement of the same repository replaces the one kept before it. One keep at a
    // time in this app; another copy of the app keeping the same repository in between makes
    // the rename fail, and the newer one is put in its place again.
    const std::string key = keepKey(repo);
    static std::mutex keeping;
    std::lock_guard one(keeping);
    bool kept = false;
    for (int attempt = 0; attempt < 3 && !kept; ++attempt) {
        platform::removeTree(storeFolder, key);  // a link there goes, never what it points to
        kept = !platform::renameFolder(storeFolder, utf8Of(scratch.filename()), key);
    }
    if (!kept) return Result<Json>::fail(std::string(kNotKept));

    store.rememberLast(storeFolder, key, repo);
    return Result<Json>::ok(Json(std::move(file.text)));
}

}  // namespace

std::uint64_t millisecondsNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void measure(const RunnerContext& context, const std::string& rawTarget, Send firstSend,
             Reply firstReply) {
    const std::string target = trimmed(rawTarget);
    if (auto problem = targetProblem(target)) {
        return firstReply(Result<Json>::fail(std::move(*problem)));
    }
    auto joined = context.joins->join(joinKey(target), std::move(firstSend), std::move(firstReply));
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

    // The engine on the blocking pool, which answers when it is done; no worker waits for it.
    // The engine works in the scratch folder, so a relative folder path is made whole here.
    std::error_code unknown;
    const fs::path whole =
        isCloneAddress(target) ? fs::path() : fs::absolute(pathFromUtf8(target), unknown);
    const std::string engineTarget = whole.empty() ? target : utf8Of(whole);
    auto command = engineCommand(paths, engineTarget, scratch.value(),
                                 engineEnvironment(context.environment, searchList));
    context.blocking([context, command = std::move(command), send = std::move(send),
                      reply = std::move(reply), store = storeFolder.value(),
                      scratch = scratch.value(), at] {
        try {
            if (auto failure = runEngine(command, context.children, send)) {
                platform::removeTree(scratch.parent_path(), utf8Of(scratch.filename()));
                reply(Result<Json>::fail(*failure));
                return;
            }
            auto kept = keep(context.store, store, scratch, at);
            if (!kept.isOk())
                platform::removeTree(scratch.parent_path(), utf8Of(scratch.filename()));
            reply(std::move(kept));
        } catch (const std::exception& error) {
            reply(Result<Json>::fail(error.what()));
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
