#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessaly::runner {

using Json = nlohmann::json;
using Send = std::function<void(const std::string& line)>;
using Reply = std::function<void(Result<Json>)>;

// One measurement per target at a time: a second measure of a target already being measured
// joins the first, receiving the progress lines from then on and the same answer. Held by a
// shared pointer, which each measurement keeps until it has answered.
class Joins : public std::enable_shared_from_this<Joins> {
  public:
    // What the first caller of a target measures with: `send` and `reply` that reach every
    // caller that joined it. Empty when the target is being measured: the caller has joined.
    struct Measuring {
        Send send;
        Reply reply;
        explicit operator bool() const { return static_cast<bool>(reply); }
    };
    Measuring join(const std::string& target, Send send, Reply reply);

  private:
    struct Callers {
        std::mutex lock;
        std::vector<Send> sends;
        std::vector<Reply> replies;
    };
    void finish(const std::string& target, const std::shared_ptr<Callers>& callers,
                Result<Json> result);

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Callers>> running_;
};

}  // namespace tessaly::runner
