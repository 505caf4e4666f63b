#include "bridge/bridge.hpp"

#include <exception>
#include <memory>

namespace tessaly::bridge {

namespace {

constexpr std::size_t kLongestId = 128;
constexpr std::size_t kLongestNameShown = 64;

// Invalid UTF-8 in a file's text must not end the call: it reaches the page as U+FFFD.
std::string toText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Bridge::Bridge(std::vector<Command> commands, Transport& transport, WorkerQueue workers)
    : transport_(transport), workers_(std::move(workers)) {
    for (Command& command : commands) {
        std::string name = command.name;
        commands_.emplace(std::move(name), std::move(command));
    }
    sink_ = [this](const std::string& channel, const std::string& message) {
        transport_.runOnMain(
            [this, channel, text = toText(Json(message))] { transport_.deliver(channel, text); });
    };
}

void Bridge::receive(std::string_view message) {
    Json call = Json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object()) return;
    auto idField = call.find("id");
    if (idField == call.end() || !idField->is_string()) return;
    std::string id = idField->get<std::string>();
    if (id.empty() || id.size() > kLongestId) return;

    auto nameField = call.find("command");
    const Command* command = nullptr;
    if (nameField != call.end() && nameField->is_string()) {
        auto found = commands_.find(nameField->get_ref<const std::string&>());
        if (found != commands_.end()) command = &found->second;
    }
    if (!command) {
        std::string name = nameField != call.end() && nameField->is_string()
                               ? nameField->get<std::string>().substr(0, kLongestNameShown)
                               : std::string();
        answer(id,
               Result<Json>::fail(name.empty() ? "There is no such command in this app."
                                               : "There is no command " + name + " in this app."));
        return;
    }

    auto argsField = call.find("args");
    Json args =
        argsField == call.end() || argsField->is_null() ? Json::object() : std::move(*argsField);
    if (auto refusal = checkArguments(*command, args)) {
        answer(id, Result<Json>::fail(*refusal));
        return;
    }

    if (command->thread == Thread::Main) {
        answer(id, run(*command, args));
        return;
    }
    if (command->later) {
        workers_([this, command, id, args = std::move(args)] { runLater(*command, id, args); });
        return;
    }
    workers_([this, command, id, args = std::move(args)] {
        auto result = std::make_shared<Result<Json>>(run(*command, args));
        transport_.runOnMain([this, id, result] { answer(id, *result); });
    });
}

Result<Json> Bridge::run(const Command& command, const Json& args) {
    try {
        return command.handler(Arguments(args, sink_));
    } catch (const std::exception& error) {
        return Result<Json>::fail("The command " + command.name + " failed: " + error.what());
    }
}

void Bridge::runLater(const Command& command, const std::string& id, const Json& args) {
    auto reply = [this, id](Result<Json> result) {
        auto shared = std::make_shared<Result<Json>>(std::move(result));
        transport_.runOnMain([this, id, shared] { answer(id, *shared); });
    };
    try {
        command.later(Arguments(args, sink_), reply);
    } catch (const std::exception& error) {
        reply(Result<Json>::fail("The command " + command.name + " failed: " + error.what()));
    }
}

void Bridge::answer(const std::string& call, const Result<Json>& result) {
    if (result.isOk()) {
        transport_.settle(call, true, toText(result.value()));
    } else {
        transport_.settle(call, false, toText(Json(result.error())));
    }
}

}  // namespace tessaly::bridge
