#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessaly::bridge {

using Json = nlohmann::json;

enum class ArgType { Text, UInt32, Channel };

struct Parameter {
    std::string name;
    ArgType type;
};

// Main-thread commands must stay short; worker commands may wait (on a lock, a child, a large
// file). Dialog commands wait for the user: they run one at a time on a thread of their own, so
// an open dialog never holds a worker that other commands need.
enum class Thread { Main, Worker, Dialog };

// Messages from host to page on a channel the page made. Safe to use from any thread; messages
// arrive in the order they were sent.
class Channel {
  public:
    using Sink = std::function<void(const std::string& channel, const std::string& message)>;

    Channel(std::string id, Sink sink) : id_(std::move(id)), sink_(std::move(sink)) {}
    void send(const std::string& message) const { sink_(id_, message); }

  private:
    std::string id_;
    Sink sink_;
};

// A call's arguments after the bridge has checked them against the command's parameters.
class Arguments {
  public:
    Arguments(Json args, Channel::Sink sink) : args_(std::move(args)), sink_(std::move(sink)) {}

    std::string text(std::string_view name) const;
    std::uint32_t unsigned32(std::string_view name) const;
    Channel channel(std::string_view name) const;

  private:
    Json args_;
    Channel::Sink sink_;
};

using Handler = std::function<Result<Json>(const Arguments&)>;

// A worker command that answers later, from any thread, by calling the reply once (or never,
// when the host ends first); it waits on a lock or a long step without keeping its thread.
using Reply = std::function<void(Result<Json>)>;
using LaterHandler = std::function<void(const Arguments&, Reply)>;

struct Command {
    std::string name;
    std::vector<Parameter> parameters;
    Thread thread;
    Handler handler;
    LaterHandler later = nullptr;  // used instead of `handler` when set
};

// The bridge's own refusal of a call whose arguments do not fit the command; nothing when they do.
std::optional<std::string> checkArguments(const Command& command, const Json& args);

}  // namespace tessaly::bridge
