/*
 * Serves canned HTTP answers over real sockets, so an update test exercises the client's own
 * network code. One thread accepts connections and gives each its own thread, which reads a
 * request, counts its path, copies the matching answer and sends it. The test thread sets answers
 * and reads counts while those threads run, so both maps are touched only under the one mutex.
 * Destruction waits for every connection thread, so a held answer has to be released first.
 */
#pragma once

// A small HTTP server on 127.0.0.1 for the update tests: fixed answers per path, a count of
// requests per path, and answers that can be held back until the test lets them go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {

struct Answer {
    Answer(int status = 200, std::string body = {}, std::optional<std::size_t> sendOnly = {},
           std::optional<std::shared_future<void>> hold = {})
        : status(status), body(std::move(body)), sendOnly(sendOnly), hold(std::move(hold)) {}

    int status;
    std::string body;
    // Content-Length still gives the whole body, so the client can tell that bytes are missing.
    std::optional<std::size_t> sendOnly;           // send this many bytes of the body, then hang up
    std::optional<std::shared_future<void>> hold;  // wait for this before answering
    std::string location{};                        // a redirect's address
};

class LoopbackServer {
  public:
    LoopbackServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        socklen_t length = sizeof address;
        // The port was left at zero, so the kernel picked a free one at bind, and only the socket
        // can tell which.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer() {
        stopping_ = true;
        acceptor_.join();
        // The acceptor is joined first because it alone appends to this vector; after that the
        // list can no longer grow under the loop.
        for (auto& connection : connections_) connection.join();
        close(listener_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    void answer(const std::string& path, Answer answer) {
        std::lock_guard guard(mutex_);
        answers_[path] = std::move(answer);
    }

    int requests(const std::string& path) {
        std::lock_guard guard(mutex_);
        // A path nobody asked for gets a zero entry here, so the answer is 0 and not an error.
        return counts_[path];
    }

  private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stopping_ again when no client comes; a plain
            // accept would block the destructor's join.
            if (poll(&waiting, 1, 20) <= 0) continue;
            int connection = accept(listener_, nullptr, nullptr);
            if (connection >= 0)
                connections_.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // In "GET /a HTTP/1.1" the first space is at 3, so start is 4 and the path runs to the
        // next space: "/a".
        std::size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        Answer found{404, "no such file", std::nullopt, std::nullopt};
        {
            std::lock_guard guard(mutex_);
            ++counts_[path];
            if (auto it = answers_.find(path); it != answers_.end()) found = it->second;
        }
        // Waiting on the copy, outside the lock, keeps other paths answering and lets the test
        // read the count while this request is held.
        if (found.hold) found.hold->wait();
        std::string head = "HTTP/1.1 " + std::to_string(found.status) +
                           " X\r\nContent-Length: " + std::to_string(found.body.size()) +
                           (found.location.empty() ? "" : "\r\nLocation: " + found.location) +
                           "\r\nConnection: close\r\n\r\n";
        std::string reply = head + found.body.substr(0, found.sendOnly.value_or(found.body.size()));
        // send may take only part of the reply, so the loop goes on from what was taken.
        // MSG_NOSIGNAL turns a client that hung up early into an error return, where SIGPIPE would
        // end the test process.
        for (std::size_t sent = 0; sent < reply.size();) {
            ssize_t wrote =
                send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
        close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> counts_;
};

}  // namespace tessaly::testing
