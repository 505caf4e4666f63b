/*
 * Lets several callers share one run per target. The first join returns a pair of functions that
 * fan out to a shared list of callers; later joins only add themselves to that list. The reply of
 * the pair takes the target off the map and then answers the whole list, so it has to be called
 * even when the run fails, or the target stays taken.
 */
#include "runner/joins.hpp"

#include <utility>

namespace tessaly::runner {

Joins::Measuring Joins::join(const std::string& target, Send send, Reply reply) {
    std::shared_ptr<Callers> callers;
    {
        std::lock_guard guard(lock_);
        auto [found, first] = running_.try_emplace(target);
        if (!first) {
            // Taken while lock_ is still held: finish needs lock_ before it collects the replies,
            // so a caller that joins here is still answered.
            std::lock_guard joined(found->second->lock);
            found->second->sends.push_back(std::move(send));
            found->second->replies.push_back(std::move(reply));
            return {};
        }
        found->second = callers = std::make_shared<Callers>();
        callers->sends.push_back(std::move(send));
        callers->replies.push_back(std::move(reply));
    }
    return {[callers](const std::string& line) {
                std::vector<Send> sends;
                {
                    std::lock_guard guard(callers->lock);
                    // Copied so that no lock is held while the callbacks run.
                    sends = callers->sends;
                }
                for (const auto& each : sends) each(line);
            },
            [self = shared_from_this(), target, callers](Result<Json> result) {
                self->finish(target, callers, std::move(result));
            }};
}

void Joins::finish(const std::string& target, const std::shared_ptr<Callers>& callers,
                   Result<Json> result) {
    {
        // From here a new measure of the target starts afresh.
        std::lock_guard guard(lock_);
        // The pointer check keeps a late finish of an old run from erasing a newer run of the same
        // target.
        if (auto found = running_.find(target);
            found != running_.end() && found->second == callers) {
            running_.erase(found);
        }
    }
    std::vector<Reply> replies;
    {
        std::lock_guard guard(callers->lock);
        replies = std::move(callers->replies);
    }
    for (const auto& each : replies) each(result);
}

}  // namespace tessaly::runner
