/*
 * Takes a page's call from JSON text to its answer. receive checks the id and the caller, dispatch
 * finds the command and checks its arguments, and the command then runs at once or through one of
 * the two queues. Queued work hands its result back through runOnMain, which keeps settle, deliver
 * and dialogOpen_ on the main thread. The queued closures hold this and a reference into
 * commands_, so the bridge must outlive them and the table must stay unchanged after construction.
 */
#include "bridge/bridge.hpp"

#include <exception>
#include <memory>

#include "core/json_text.hpp"

namespace tessaly::bridge {

namespace {

constexpr std::size_t kLongestId = 128;
constexpr std::size_t kLongestNameShown = 64;
constexpr const char* kUnreadable = "The app could not read this call.";
constexpr const char* kUnanswerable = "The answer to this call could not be sent to the page.";
constexpr const char* kDialogOpen = "Another dialog is open: answer it first.";

// Invalid UTF-8 in a file's text must not end the call: it reaches the page as U+FFFD.
std::string toText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isUsableId(std::string_view id) { return !id.empty() && id.size() <= kLongestId; }

// The bridge script writes the id first; an id found that way can still carry the failure of a
// message that is not JSON (too deep, a broken escape).
std::optional<std::string> idOfUnreadable(std::string_view message) {
    constexpr std::string_view opening = R"({"id":")";
    if (!message.starts_with(opening)) return std::nullopt;
    std::string_view rest = message.substr(opening.size());
    auto end = rest.find_first_of("\"\\");
    // The id counts only if the first quote or backslash is its closing quote; an id containing an
    // escape is given up, not decoded.
    if (end == std::string_view::npos || rest[end] != '"') return std::nullopt;
    std::string_view id = rest.substr(0, end);
    if (!isUsableId(id)) return std::nullopt;
    return std::string(id);
}

// Compared without an early exit, so timing tells nothing of the secret.
bool sameSecret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // XOR gives zero only for equal bytes and OR keeps every bit once set, so a single
        // differing byte leaves the total nonzero.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

}  // namespace

Bridge::Bridge(std::vector<Command> commands, Transport& transport, Queues queues,
               std::string caller)
    : transport_(transport), queues_(std::move(queues)), caller_(std::move(caller)) {
    for (Command& command : commands) {
        // Copied first, because the same emplace call moves the command and its name away. If two
        // commands share a name, the first one stays.
        std::string name = command.name;
        commands_.emplace(std::move(name), std::move(command));
    }
    // May be called from any thread: the message becomes JSON text here, and the closure owns
    // copies of both strings because the caller's may be gone when the main thread runs it.
    sink_ = [this](const std::string& channel, const std::string& message) {
        transport_.runOnMain(
            [this, channel, text = toText(Json(message))] { transport_.deliver(channel, text); });
    };
}

void Bridge::receive(std::string_view message) {
    auto call = parseJson(message);
    if (!call || !call->is_object()) {
        if (auto id = idOfUnreadable(message)) answer(*id, Result<Json>::fail(kUnreadable));
        return;
    }
    auto idField = call->find("id");
    if (idField == call->end() || !idField->is_string()) return;
    std::string id = idField->get<std::string>();
    if (!isUsableId(id)) return;
    auto callerField = call->find("caller");
    if (callerField == call->end() || !callerField->is_string() ||
        !sameSecret(callerField->get_ref<const std::string&>(), caller_)) {
        return;
    }
    dispatch(id, *call);
}

void Bridge::dispatch(const std::string& id, const Json& call) {
    auto nameField = call.find("command");
    const Command* command = nullptr;
    if (nameField != call.end() && nameField->is_string()) {
        auto found = commands_.find(nameField->get_ref<const std::string&>());
        if (found != commands_.end()) command = &found->second;
    }
    if (!command) {
        // The unknown name is cut to 64 bytes before it is echoed. A cut through a multi-byte
        // character does no harm to the answer, as toText replaces the broken piece.
        std::string name = nameField != call.end() && nameField->is_string()
                               ? nameField->get<std::string>().substr(0, kLongestNameShown)
                               : std::string();
        answer(id,
               Result<Json>::fail(name.empty() ? "There is no such command in this app."
                                               : "There is no command " + name + " in this app."));
        return;
    }

    auto argsField = call.find("args");
    // Missing or null arguments count as an empty object, so a command without parameters can be
    // called without them. Other kinds of value go on to checkArguments, which refuses them.
    Json args = argsField == call.end() || argsField->is_null() ? Json::object() : *argsField;
    if (auto refusal = checkArguments(*command, args)) {
        answer(id, Result<Json>::fail(*refusal));
        return;
    }

    switch (command->thread) {
        case Thread::Main:
            answer(id, run(*command, args));
            return;
        case Thread::Worker:
            schedule(queues_.workers, *command, id, std::move(args));
            return;
        case Thread::Dialog:
            if (dialogOpen_) {
                answer(id, Result<Json>::fail(kDialogOpen));
                return;
            }
            // Set before the work is queued and cleared when its answer is given, both on the main
            // thread, so it needs no lock. A second dialog call in between is refused, not queued.
            dialogOpen_ = true;
            schedule(queues_.dialogs, *command, id, std::move(args));
            return;
    }
}

void Bridge::schedule(const WorkerQueue& queue, const Command& command, const std::string& id,
                      Json args) {
    // id and args are owned by the closure, since it may run after dispatch has returned; command
    // can be a reference because map entries keep their address.
    queue([this, &command, id, args = std::move(args)] {
        if (command.later) {
            runLater(command, id, args);
            return;
        }
        // Held by a shared pointer, so copying the closure does not copy the JSON.
        auto result = std::make_shared<Result<Json>>(run(command, args));
        transport_.runOnMain([this, &command, id, result] { answer(command, id, *result); });
    });
}

// Turns a standard exception from a handler into a failed result, so that the call is still
// answered and nothing of that kind escapes into the queue's thread.
Result<Json> Bridge::run(const Command& command, const Json& args) {
    try {
        return command.handler(Arguments(args, sink_));
    } catch (const std::exception& error) {
        return Result<Json>::fail("The command " + command.name + " failed: " + error.what());
    }
}

void Bridge::runLater(const Command& command, const std::string& id, const Json& args) {
    // Owns its id and refers only to the bridge and its command table, so the handler may keep it
    // and call it after runLater has returned.
    auto reply = [this, &command, id](Result<Json> result) {
        auto shared = std::make_shared<Result<Json>>(std::move(result));
        transport_.runOnMain([this, &command, id, shared] { answer(command, id, *shared); });
    };
    try {
        command.later(Arguments(args, sink_), reply);
    } catch (const std::exception& error) {
        // A handler that throws must not have replied already, because this replies for it and a
        // call is settled once.
        reply(Result<Json>::fail("The command " + command.name + " failed: " + error.what()));
    }
}

void Bridge::answer(const Command& command, const std::string& call, const Result<Json>& result) {
    // Every answer to a queued dialog command passes here, failures included; otherwise the flag
    // would stay set and later dialogs would be refused.
    if (command.thread == Thread::Dialog) dialogOpen_ = false;
    answer(call, result);
}

void Bridge::answer(const std::string& call, const Result<Json>& result) {
    std::string text;
    bool ok = result.isOk();
    try {
        text = ok ? toText(result.value()) : toText(Json(result.error()));
    } catch (const std::exception&) {
        // ok is cleared as well, so the page receives this text as a failure and not as a result.
        ok = false;
        text = toText(Json(kUnanswerable));
    }
    transport_.settle(call, ok, text);
}

}  // namespace tessaly::bridge
