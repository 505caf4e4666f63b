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

struct Queues {
    WorkerQueue workers;
    WorkerQueue dialogs;  // one thread: dialogs wait for the user one at a time
};

// Receives the page's calls, refuses those that do not fit the command table, runs the rest on
// the thread their command names and answers each call exactly once.
//
// A call is the JSON text {"id": text, "command": text, "args": object, "caller": text}; a
// channel argument is {"$channel": id}. `caller` is the secret the host handed to the bridge
// script of its own top-level page: a call without it (from a frame inside the page, or from a
// script that bypassed the bridge) is dropped unanswered. A call that cannot be read is answered
// with a failure when its id can still be found; without a usable id it is dropped, as there is
// nowhere to answer it.
class Bridge {
  public:
    Bridge(std::vector<Command> commands, Transport& transport, Queues queues, std::string caller);

    // Main thread.
    void receive(std::string_view message);

  private:
    void dispatch(const std::string& id, const Json& call);
    void schedule(const WorkerQueue& queue, const Command& command, const std::string& id,
                  Json args);
    // A command's answer, which also lets the next dialog open after a dialog command.
    void answer(const Command& command, const std::string& call, const Result<Json>& result);
    void answer(const std::string& call, const Result<Json>& result);
    Result<Json> run(const Command& command, const Json& args);
    void runLater(const Command& command, const std::string& id, const Json& args);

    std::map<std::string, Command, std::less<>> commands_;
    Transport& transport_;
    Queues queues_;
    std::string caller_;
    bool dialogOpen_ = false;  // main thread only
    Channel::Sink sink_;
};

}  // namespace tessaly::bridge
