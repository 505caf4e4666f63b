#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace tessaly::bridge {

// How answers travel back to the page; implemented over the web view.
class Transport {
  public:
    virtual ~Transport() = default;
    // Main thread only. `value` is JSON text: the result, or the message string of a failure.
    virtual void settle(const std::string& call, bool ok, const std::string& value) = 0;
    // Main thread only. `message` is JSON text of one string.
    virtual void deliver(const std::string& channel, const std::string& message) = 0;
    // Any thread; runs in the order queued.
    virtual void runOnMain(std::function<void()> work) = 0;
};

using WorkerQueue = std::function<void(std::function<void()>)>;

// Receives the page's calls, refuses those that do not fit the command table, runs the rest on
// the thread their command names and answers each call exactly once.
//
// A call is the JSON text {"id": text, "command": text, "args": object}; a channel argument is
// {"$channel": id}. Calls without a usable id are dropped, as there is nowhere to answer them.
class Bridge {
  public:
    Bridge(std::vector<Command> commands, Transport& transport, WorkerQueue workers);

    // Main thread.
    void receive(std::string_view message);

  private:
    void answer(const std::string& call, const Result<Json>& result);
    Result<Json> run(const Command& command, const Json& args);
    void runLater(const Command& command, const std::string& id, const Json& args);

    std::map<std::string, Command, std::less<>> commands_;
    Transport& transport_;
    WorkerQueue workers_;
    Channel::Sink sink_;
};

}  // namespace tessaly::bridge
