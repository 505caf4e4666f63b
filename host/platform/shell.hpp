#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs.hpp"
#include "platform/response.hpp"

namespace tessaly::platform {

struct WindowOptions {
    std::string label;
    std::string title;
    int width;
    int height;
    int minWidth;
    int minHeight;
    std::string startUrl;
    std::optional<std::string> iconPng;  // the window icon's PNG bytes, when the site has one
};

struct ShellOptions {
    std::string appId;
    std::string scheme;  // the pages' origin is {scheme}://{host}
    std::string host;
    std::string caller;  // the secret the bridge script puts on every call (see bridge.hpp)
    // Whether an address of the scheme is one of the app's pages, which alone may call the host.
    std::function<bool(std::string_view uri)> isPage;
    bool automation = false;  // lets a WebDriver take the window over, for tests only
    bool offscreen = false;   // a window that is drawn but never shown (the export command)
};

// One window holding one web view whose pages come from a scheme the host answers, the native
// dialogs, and the transport of the command bridge. Everything but runOnMain and the dialogs
// is called on the main thread.
class Shell : public Dialogs {
  public:
    using SchemeHandler = std::function<Response(std::string_view uri)>;
    // A POST on the pages' scheme, with its body.
    using UploadHandler = std::function<Response(std::string_view uri, std::string body)>;
    using MessageHandler = std::function<void(std::string_view message)>;

    // Set before open().
    virtual void onRequest(SchemeHandler handler) = 0;
    // Bodies larger than `largestBody` are answered 413 without being read further.
    virtual void onUpload(UploadHandler handler, std::size_t largestBody) = 0;
    virtual void onMessage(MessageHandler handler) = 0;
    virtual void onLoaded(std::function<void()> handler) = 0;

    // Builds the window on its start page; throws std::runtime_error with the cause.
    virtual void open(const WindowOptions& options) = 0;
    // Runs the event loop until the window has closed; dialogs still open answer "cancelled".
    virtual void run() = 0;

    // Answers a bridge call; `value` is JSON text.
    virtual void settle(const std::string& call, bool ok, const std::string& value) = 0;
    // Sends one message on a page's channel; `message` is JSON text.
    virtual void deliver(const std::string& channel, const std::string& message) = 0;

    // Any thread. Queued in order behind everything queued before.
    virtual void runOnMain(std::function<void()> work) = 0;

    // Any thread. Closes the window as the user would, so that run() returns.
    virtual void close() = 0;
};

std::unique_ptr<Shell> createShell(const ShellOptions& options);

}  // namespace tessaly::platform
