#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <utility>

namespace tessaly::runtime {

// The asynchronous commands run on `workers`; work that blocks a thread for long (a child
// process and its pipes) on `blocking`, and native dialogs, which wait for the user, on a thread
// of their own, so neither ever starves the commands.
class Runtime {
  public:
    Runtime(std::size_t workers, std::size_t blocking)
        : workers_(workers), blocking_(blocking), dialogs_(1) {}
    ~Runtime() { join(); }

    void spawn(std::function<void()> work) { asio::post(workers_, std::move(work)); }
    void spawnBlocking(std::function<void()> work) { asio::post(blocking_, std::move(work)); }
    void spawnDialog(std::function<void()> work) { asio::post(dialogs_, std::move(work)); }

    // Lets running work finish, drops what has not started.
    void join() {
        workers_.stop();
        blocking_.stop();
        dialogs_.stop();
        workers_.join();
        blocking_.join();
        dialogs_.join();
    }

  private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
    asio::thread_pool dialogs_;
};

}  // namespace tessaly::runtime
