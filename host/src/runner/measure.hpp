#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/dialogs.hpp"
#include "platform/process.hpp"
#include "runner/engine_command.hpp"
#include "runner/joins.hpp"
#include "runner/search_path.hpp"
#include "store/store.hpp"

namespace tessaly::runner {

// What a measurement needs from the host around it.
struct RunnerContext {
    store::Store& store;
    platform::ChildGroups& children;
    std::function<Result<std::filesystem::path>()> resourceFolder;
    Environment environment = hostVariable;
    PathRules rules = kLinuxRules;
    // Runs work on a thread of the blocking pool.
    std::function<void(std::function<void()>)> blocking;
    // Milliseconds since 1970 (0 before it).
    std::function<std::uint64_t()> now;
    // The targets being measured, which a second measure of one joins.
    std::shared_ptr<Joins> joins = std::make_shared<Joins>();
};

std::uint64_t millisecondsNow();

// The command `measure`: checks the target and git, runs the engine in a scratch folder of the
// store while relaying its progress lines to `send`, and keeps what it wrote. Replies once, from
// the blocking pool or at once for a refusal, with the document's text exactly as the engine
// wrote it, or with one sentence for the user. A target already being measured is not
// measured twice: the call joins the running one and gets its answer. An app ending before the pool
// takes the run up never replies.
void measure(const RunnerContext& context, const std::string& target, Send send, Reply reply);

inline constexpr std::string_view kNoDocument =
    "The measuring engine ended without writing the measurement.";
inline constexpr std::string_view kTooLargeToKeep =
    "This measurement is larger than the 128 MiB this app opens, so it was not kept.";
inline constexpr std::string_view kNotKept =
    "The measurement finished but could not be put in this app's store. Measure it again.";
inline constexpr std::string_view kUnexpected =
    "The measurement stopped on a fault of this app; its log says what. Measure it again.";
inline constexpr std::string_view kCancelledMessage = "Measuring was cancelled; nothing was kept.";

// The command `measure_cancel`: stops every engine running (it removes its clone) and answers
// once they have ended; each measurement then clears its scratch folder and answers
// kCancelledMessage.
Result<Json> cancelMeasuring(platform::ChildGroups& children);

// The command `pick_folder`: a folder's path, or null when cancelled or not a path.
Result<Json> pickFolder(platform::Dialogs& dialogs);

}  // namespace tessaly::runner
