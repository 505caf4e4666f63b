// The shell on Linux: a GTK 3 window around a WebKitGTK web view.

#include "platform/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "bridge_script.hpp"
#include "crash_page.hpp"
#include "platform/folders.hpp"
#include "platform/links.hpp"

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

// Used both as the signal's detail and as the registered handler name in createView(); the two
// must match or no message arrives.
constexpr const char* kMessageHandler = "tessaly";
// Symbol.for looks in a registry shared by the page's scripts, so each evaluated script finds the
// same object.
constexpr const char* kHostHooks = "window[Symbol.for('tessaly.host')]";
constexpr std::string_view kCallerMark = "__TESSALY_CALLER__";
// Two crashes this close together mean the page would only crash again.
constexpr gint64 kCrashWindow = 30 * G_USEC_PER_SEC;

// A failure inside a toolkit callback must not unwind through the toolkit's C frames.
template <typename F>
void guarded(const char* where, F&& work) noexcept {
    // The caller's variables keep what they held before the failure, which is why serve() and
    // Upload::taken() preset a 500 answer before calling in here.
    try {
        work();
    } catch (const std::exception& error) {
        std::cerr << "Tessaly: " << where << ": " << error.what() << "\n";
    } catch (...) {
        std::cerr << "Tessaly: " << where << ": unknown failure\n";
    }
}

// The search resumes after the inserted value, so a value that contains the mark is not expanded
// again: "@" replaced by "@@" in "a@b" gives "a@@b" and stops. The mark must not be empty, as an
// empty one matches at every position and the loop would not end.
std::string replaced(std::string text, std::string_view mark, std::string_view value) {
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

// Each input character is judged once, so the ampersand of an entity just written is not escaped
// again. An apostrophe passes unchanged, so the result belongs between double quotes.
std::string htmlAttribute(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

// GTK names the display it could not open, but says nothing when none was named at all.
std::string displayFailure(std::string cause) {
    // The ending ": " means an empty name follows. With DISPLAY unset or empty, "cannot open
    // display: " becomes "cannot open display: DISPLAY is not set"; a cause with any other ending
    // is returned as it came.
    if (!cause.ends_with(": ")) return cause;
    const char* display = std::getenv("DISPLAY");
    return cause + (display && *display ? display : "DISPLAY is not set");
}

// Without the added backslash a quote in the text would end the literal early: a"b comes out as
// "a\"b".
std::string jsString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// A missing or unreadable /dev/dri sets the error code instead of throwing, so the loop does not
// run and the answer is false. A failure while stepping to the next entry ends the search the same
// way.
bool hasRenderNode() {
    std::error_code error;
    for (fs::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

// Lives on the main thread: open() builds the widgets, then run() holds the thread until the
// window is destroyed. GTK and WebKit call the static functions with this object as their user
// data, so it must outlive that loop. Worker threads come in through runOnMain(), close(),
// pickFolder() and saveFile(), which queue their work; the other methods touch the widgets or
// fields directly. Handlers should be set before the loop runs, since a page request that finds
// none is answered with 404.
class GtkShell final : public Shell {
  public:
    explicit GtkShell(ShellOptions options)
        : options_(std::move(options)),
          origin_(options_.scheme + "://" + options_.host),
          pagePrefix_(origin_ + "/") {}

    ~GtkShell() override {
        if (!window_) return;
        // Disconnected first, so that destroying the window does not call destroyed(), which would
        // ask a main loop to quit when none is running. After a normal run() window_ is already
        // null and nothing is left to do here.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }

    void onRequest(SchemeHandler handler) override { requestHandler_ = std::move(handler); }
    void onUpload(UploadHandler handler, std::size_t largestBody) override {
        uploadHandler_ = std::move(handler);
        uploadLimit_ = largestBody;
    }
    void onMessage(MessageHandler handler) override { messageHandler_ = std::move(handler); }
    void onLoaded(std::function<void()> handler) override { loadedHandler_ = std::move(handler); }

    void open(const WindowOptions& window) override {
        g_set_prgname(options_.appId.c_str());
        GError* error = nullptr;
        // Unlike gtk_init(), which ends the process when no display opens, this form reports the
        // failure, so it can be thrown to the caller.
        if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
            std::string cause = error ? error->message : "no display to open a window on";
            g_clear_error(&error);
            throw std::runtime_error(displayFailure(cause));
        }
        // The order matters: the view is built on context_, and the window takes in view_.
        createContext();
        createView();
        createWindow(window);
        webkit_web_view_load_uri(view_, window.startUrl.c_str());
        gtk_widget_show_all(window_);
    }

    void run() override {
        // Returns once destroyed() calls gtk_main_quit(), whichever way the window was closed.
        gtk_main();
        {
            std::lock_guard lock(closing_);
            closed_ = true;
        }
        // Work queued before closing still runs, so a dialog asked for meanwhile answers too; the
        // marker queued last says when it has.
        bool drained = false;
        // The marker has the same priority as all other work from runOnMain(), and GLib runs
        // sources of equal priority in the order they were added. Capturing the local by reference
        // holds because the loop below does not end before the marker has run.
        runOnMain([&drained] { drained = true; });
        while (!drained) g_main_context_iteration(nullptr, TRUE);
        // Nobody can answer a dialog any more; let the waiting commands finish.
        for (auto& [dialog, answer] : dialogs_) {
            // Only unanswered dialogs are still in the map, since settleDialog() erases each one
            // it answers. That matters because setting a promise twice throws.
            answer->set_value(DialogChoice::cancelled());
            g_object_unref(dialog);
        }
        dialogs_.clear();
    }

    void settle(const std::string& call, bool ok, const std::string& value) override {
        // The call id is quoted, but the value goes in as JavaScript source, so it must already be
        // a valid expression such as JSON: id "7" with value [1] ends in settle("7",true,[1]). The
        // "?." makes the script do nothing on a page without the hooks.
        evaluate(std::string(kHostHooks) + "?.settle(" + jsString(call) + "," +
                 (ok ? "true" : "false") + "," + value + ")");
    }

    void deliver(const std::string& channel, const std::string& message) override {
        // As in settle(), the message is inserted unquoted and must be a JavaScript expression by
        // itself.
        evaluate(std::string(kHostHooks) + "?.deliver(" + jsString(channel) + "," + message + ")");
    }

    void runOnMain(std::function<void()> work) override {
        // Always queued (never run in place), so work keeps the order it was handed over in.
        auto* heap = new std::function<void()>(std::move(work));
        // Default priority rather than idle priority keeps redraws and input from holding the work
        // back. The function object is deleted by the destroy notification, so it is freed whether
        // the work returned or threw, and G_SOURCE_REMOVE makes it run once.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                guarded("work on the main thread",
                        [data] { (*static_cast<std::function<void()>*>(data))(); });
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    DialogChoice pickFolder(std::string_view title) override {
        // The null request tells ask() to leave out the file filter and the offered name.
        return ask(std::string(title), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", nullptr);
    }

    DialogChoice saveFile(const SaveRequest& request) override {
        return ask("Save", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", &request);
    }

  private:
    void createContext() {
        // A folder that cannot be determined leaves its string empty, which is passed on as null,
        // and WebKit then uses its own default place. The window still opens in that case.
        std::string data, cache;
        if (auto folder = userDataFolder(); folder.isOk()) {
            data = (folder.value() / options_.appId / "webview").string();
        }
        if (auto folder = userCacheFolder(); folder.isOk()) {
            cache = (folder.value() / options_.appId / "webview").string();
        }
        // The web view's storage sits beside the measurements, not in a folder shared with
        // every other WebKit program.
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
            cache.empty() ? nullptr : cache.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // Every page is local: no memory cache or page cache is worth its memory.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), &GtkShell::serve,
                                               this, nullptr);
        // Secure and CORS-enabled, the scheme's origin gets storage, module scripts, workers
        // and same-origin fetch like an https site.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    options_.scheme.c_str());

        // Connected on the context, as downloads are announced there and not on the view.
        g_signal_connect(context_, "download-started", G_CALLBACK(&GtkShell::downloadStarted),
                         this);

        // Three places work together here: the context must allow automation, createView() must
        // build the view as controlled by automation, and automatedView() must hand that same view
        // to the session.
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::automate), this);
        }
    }

    void createView() {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string pages = pagePrefix_ + "*";
        const char* allow[] = {pages.c_str(), nullptr};
        std::string source = replaced(kBridgeScript, kCallerMark, options_.caller);
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        // Connected before the handler is registered, so no message can arrive while nobody
        // listens.
        g_signal_connect(content,
                         (std::string("script-message-received::") + kMessageHandler).c_str(),
                         G_CALLBACK(&GtkShell::received), this);
        webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        // The context, the content manager and the automation flag can only be given at
        // construction, hence g_object_new() with properties. The new view has a floating
        // reference, which the window takes over in createWindow(); from then on the view lives
        // and dies with the window.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation",
                                             options_.automation ? TRUE : FALSE, nullptr));
        // The view holds its own references to both objects.
        g_object_unref(content);
        g_object_unref(settings);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::decide), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::loadChanged), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::crashed), this);
        g_signal_connect(view_, "close", G_CALLBACK(&GtkShell::closeRequested), this);
    }

    void createWindow(const WindowOptions& options) {
        if (options_.offscreen) {
            // Drawn like any window, never shown: the export command's page.
            window_ = gtk_offscreen_window_new();
            gtk_widget_set_size_request(window_, options.width, options.height);
            gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
            // Both kinds of window need this handler, since it is what ends run().
            g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::destroyed), this);
            return;
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window_, options.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
        GdkGeometry limits{};
        limits.min_width = options.minWidth;
        limits.min_height = options.minHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
        if (options.iconPng) setIcon(*options.iconPng);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::destroyed), this);
    }

    void setIcon(const std::string& png) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        // The image is complete only after a successful close, so both calls must succeed before
        // the pixbuf is fetched. The pixbuf belongs to the loader, and the window takes its own
        // reference before the loader is released.
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
        } else {
            // GdkPixbufLoader complains when it is released while still open. A picture that
            // cannot be read just leaves the window without this icon.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    void evaluate(const std::string& script) {
        // The view is gone once the window has been destroyed, so late answers and messages are
        // dropped. WebKit is called in place, which means settle() and deliver() have to run on
        // the main thread.
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    bool isOwnPage(const char* uri) const {
        std::string_view text(uri ? uri : "");
        return text == origin_ || text.starts_with(pagePrefix_);
    }

    // The order lets options_.isPage see only non-null addresses of our own origin. If that
    // function is not set, no page is an app page, and received() then drops every message.
    bool isAppPage(const char* uri) const {
        return isOwnPage(uri) && options_.isPage && options_.isPage(uri);
    }

    void showCrashPage(const char* crashedUri) {
        // Trying again leads back to the crashed page if it was an app page, otherwise to the root
        // of the site. The address is copied before the load below replaces the view's current
        // one.
        std::string reload = isAppPage(crashedUri) ? crashedUri : origin_ + "/";
        std::string html = replaced(kCrashPage, "@RELOAD@", htmlAttribute(reload));
        // Without a base address the page counts as about:blank, which decideNavigation() lets
        // through. It is outside our origin, so received() ignores messages from it.
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
    }

    DialogChoice ask(std::string title, GtkFileChooserAction action, const char* accept,
                     const SaveRequest* save) {
        // Shared because a promise cannot be copied while std::function needs a copyable closure;
        // the queued work and the dialogs_ map both hold it.
        auto answer = std::make_shared<std::promise<DialogChoice>>();
        auto future = answer->get_future();
        std::optional<SaveRequest> request;
        // The queued closure carries its own copy instead of a pointer into the calling thread's
        // stack.
        if (save) request = *save;
        // Checking closed_ and queueing the work must be one step. Either run() has already set
        // closed_ and the answer is Cancelled at once, or the work is queued ahead of run()'s last
        // marker and is sure to be run. Otherwise it could be queued after the final drain, and
        // the caller would wait forever.
        std::unique_lock lock(closing_);
        if (closed_) return DialogChoice::cancelled();
        runOnMain([this, answer, title, action, accept, request] {
            // The window can be destroyed between queueing and running; the promise is answered
            // here, because no dialog will do it.
            if (!window_) {
                answer->set_value(DialogChoice::cancelled());
                return;
            }
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                title.c_str(), GTK_WINDOW(window_), action, accept, "_Cancel");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            if (request) {
                // The chooser takes over the filter's floating reference, so it is not released
                // here. The extension "html" gives the pattern "*.html".
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, request->filterName.c_str());
                gtk_file_filter_add_pattern(filter, ("*." + request->extension).c_str());
                gtk_file_chooser_add_filter(chooser, filter);
                gtk_file_chooser_set_current_name(chooser, request->offeredName.c_str());
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            }
            // Entered before the dialog is shown, so that settleDialog() finds it. The reference
            // from creating the dialog is kept until settleDialog() or run() drops it.
            dialogs_.emplace(dialog, answer);
            g_signal_connect(dialog, "response", G_CALLBACK(&GtkShell::answered), this);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
        // Released before waiting: run() needs this mutex to set closed_, and holding it through
        // the wait would block the main thread that has to deliver the answer.
        lock.unlock();
        return future.get();
    }

    static void answered(GtkNativeDialog* native, gint response, gpointer self) {
        guarded("a dialog's answer", [&] { settleDialog(native, response, self); });
    }

    static void settleDialog(GtkNativeDialog* native, gint response, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        auto* dialog = GTK_FILE_CHOOSER_NATIVE(native);
        auto found = shell->dialogs_.find(dialog);
        if (found == shell->dialogs_.end()) return;
        // Stays as it is for every response other than accept, including a dialog closed without
        // pressing a button.
        DialogChoice choice = DialogChoice::cancelled();
        if (response == GTK_RESPONSE_ACCEPT) {
            // GTK returns null for a place with no local path, such as a network location, and
            // otherwise a string the caller must free.
            if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                choice = DialogChoice::chosen(path);
                g_free(path);
            } else {
                choice = DialogChoice::failed("The chosen place is not a folder on this computer.");
            }
        }
        // This wakes the worker waiting in ask(). The entry is used before it is erased, because
        // erasing invalidates the iterator.
        found->second->set_value(std::move(choice));
        shell->dialogs_.erase(found);
        g_object_unref(dialog);
    }

    static Response notAllowed() { return {405, "Method Not Allowed", "text/plain", {}, {}}; }

    // A GET is a file of the site; a POST (a recording's frame) goes to the upload handler with
    // its body, read through the event loop so nothing waits, and only up to the handler's limit:
    // a larger body is answered at once and the rest is never read.
    static void serve(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // A request without a method is treated as a GET.
        if (!method || g_strcmp0(method, "GET") == 0 || g_strcmp0(method, "HEAD") == 0) {
            // Every request is finished, even one whose answer could not be made.
            Response answer{500, "Internal Server Error", "text/plain", {}, {}};
            guarded("serving a page", [&] {
                answer = shell->requestHandler_
                             ? shell->requestHandler_(webkit_uri_scheme_request_get_uri(request))
                             : Response{404, "Not Found", "text/plain", {}, {}};
            });
            finish(request, std::move(answer));
            return;
        }
        if (g_strcmp0(method, "POST") != 0 || !shell->uploadHandler_) {
            finish(request, notAllowed());
            return;
        }
        // The upload outlives this function: readMore() and arrived() take turns until end(),
        // which every path reaches once and which frees the object. The body stream arrives as a
        // reference of our own and may be null.
        auto* upload = new Upload{shell, request, webkit_uri_scheme_request_get_http_body(request)};
        // WebKit's reference is only sure to last for this callback, so one is held until end()
        // has sent the answer.
        g_object_ref(request);
        // WebKit hands no stream for an empty body: the handler judges it like any other.
        if (!upload->body) {
            upload->taken();
            return;
        }
        upload->readMore();
    }

    // A POST body being read, chunk by chunk, never past the upload limit.
    struct Upload {
        GtkShell* shell;
        WebKitURISchemeRequest* request;
        GInputStream* body;
        std::string data{};

        // An upper bound for one read; a read may bring less, and only one of zero bytes marks the
        // end of the body.
        static constexpr gsize kChunk = 256 * 1024;

        void readMore() {
            // One read is under way at a time, so the chunks are appended in order without a lock.
            g_input_stream_read_bytes_async(body, kChunk, G_PRIORITY_DEFAULT, nullptr,
                                            &Upload::arrived, this);
        }

        static void arrived(GObject* source, GAsyncResult* result, gpointer data) {
            auto* upload = static_cast<Upload*>(data);
            GBytes* bytes =
                g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
            // Null means the read failed, unlike an empty result, which is the normal end of the
            // body.
            if (!bytes) return upload->end({500, "Internal Server Error", "text/plain", {}, {}});
            gsize size = 0;
            const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            if (size == 0) {
                g_bytes_unref(bytes);
                return upload->taken();
            }
            // Tested before appending, so data never grows past the limit, while a body of exactly
            // the limit is accepted. With a limit of 10 and 8 bytes held, 2 more pass and 3 more
            // give a 413.
            if (upload->data.size() + size > upload->shell->uploadLimit_) {
                g_bytes_unref(bytes);
                return upload->end({413, "Payload Too Large", "text/plain", {}, {}});
            }
            upload->data.append(chunk, size);
            g_bytes_unref(bytes);
            upload->readMore();
        }

        void taken() {
            Response answer{500, "Internal Server Error", "text/plain", {}, {}};
            guarded("taking an upload", [&] {
                answer = shell->uploadHandler_(webkit_uri_scheme_request_get_uri(request),
                                               std::move(data));
            });
            end(std::move(answer));
        }

        // Answers first and releases afterwards, since finish() still needs the request. The
        // object is gone when this returns, so callers must not touch it again.
        void end(Response answer) {
            finish(request, std::move(answer));
            if (body) {
                g_input_stream_close(body, nullptr, nullptr);
                g_object_unref(body);
            }
            g_object_unref(request);
            delete this;
        }
    };

    static void finish(WebKitURISchemeRequest* request, Response answer) {
        // On the heap because the GBytes points into the string without copying it and WebKit may
        // read it after this function has returned. The free function deletes the string with the
        // last reference to the bytes.
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer data) { delete static_cast<std::string*>(data); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
        webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
        // fetch() sees only these headers, so Content-Type is repeated here.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Appending rather than replacing keeps several headers of the same name.
        for (const auto& [name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        // The response takes ownership of the headers, so they are not freed here, unlike the
        // three objects released below.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Only the app's own pages may call the host, not a file of the site shown as a page.
        if (!shell->view_ || !shell->isAppPage(webkit_web_view_get_uri(shell->view_))) return;
        // The value belongs to the result and is not released here. Anything but a string is
        // dropped without an answer.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value) || !shell->messageHandler_) return;
        char* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        guarded("receiving a call", [&] { shell->messageHandler_(message); });
    }

    static gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer self) {
        // FALSE leaves responses to WebKit's default handling; they are not navigation decisions,
        // so decideNavigation() could not read them.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        gboolean handled = TRUE;
        guarded("a navigation", [&] { handled = decideNavigation(view, decision, type, self); });
        return handled;
    }

    static gboolean decideNavigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target(uri ? uri : "");
        bool own = shell->isOwnPage(uri) || target.starts_with("blob:" + shell->pagePrefix_) ||
                   target == "about:blank";
        if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // What gets here is foreign or asks for a new window, and the view loads neither by
        // itself. Blob and blank addresses in a new window end here, as do web links that no user
        // gesture started.
        webkit_policy_decision_ignore(decision);
        if (own && shell->isOwnPage(uri)) {
            webkit_web_view_load_uri(view, uri);  // a page of ours asked for in a new window
        } else if ((target.starts_with("https://") || target.starts_with("http://")) &&
                   webkit_navigation_action_is_user_gesture(action)) {
            openInBrowser(std::string(target));  // a followed link leaves the app for the browser
        }
        return TRUE;
    }

    // A file the page hands out (a recording, say) goes where the user says, not silently into
    // the downloads folder.
    static void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::placeDownload),
                         self);
    }

    // Answered asynchronously: the download waits for the dialog, the event loop does not.
    static gboolean placeDownload(WebKitDownload* download, gchar* suggested, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            "Save", shell->window_ ? GTK_WINDOW(shell->window_) : nullptr,
            GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_current_name(chooser, suggested ? suggested : "download");
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // The dialog holds a reference to the download, which keeps it alive until the dialog is
        // released. No shell pointer is passed to downloadPlaced(), and the dialog is not entered
        // in dialogs_, since no worker waits for it.
        g_object_set_data_full(G_OBJECT(dialog), "download", g_object_ref(download),
                               g_object_unref);
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkShell::downloadPlaced), nullptr);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return TRUE;
    }

    static void downloadPlaced(GtkNativeDialog* dialog, gint response, gpointer) {
        auto* download =
            static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(dialog), "download"));
        char* path = response == GTK_RESPONSE_ACCEPT
                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                         : nullptr;
        // The path is null after any response but accept and also for a place without a local
        // path; both cancel the download, which would otherwise stay waiting for a destination.
        if (path) {
            webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
            webkit_download_set_destination(download, path);
            g_free(path);
        } else {
            webkit_download_cancel(download);
        }
        // Comes last, as it may also drop the reference that keeps the download alive.
        g_object_unref(dialog);
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Every finished load counts, reloads and the crash page included, so the handler can run
        // more than once.
        if (event == WEBKIT_LOAD_FINISHED && shell->loadedHandler_) {
            guarded("a page load", [&] { shell->loadedHandler_(); });
        }
    }

    void close() override {
        // Queued, so any thread may call it; a second call finds window_ null and does nothing.
        runOnMain([this] {
            if (window_) gtk_widget_destroy(window_);
        });
    }

    // A crashed page comes back once; a page that crashes again soon after is not reloaded in a
    // loop but replaced by a page that says what happened and offers to try again.
    static void crashed(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                        gpointer self) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the host ended it itself
        auto* shell = static_cast<GtkShell*>(self);
        guarded("a crashed page", [&] {
            gint64 now = g_get_monotonic_time();
            // Zero means no crash so far. Crashes at 100 s and 120 s lie 20 s apart and bring the
            // crash page; at 100 s and 130 s the gap is not below 30 s, so the page is reloaded.
            // The monotonic clock keeps changes of the system time out of this.
            bool again = shell->lastCrash_ != 0 && now - shell->lastCrash_ < kCrashWindow;
            shell->lastCrash_ = now;
            if (again) {
                std::cerr << "Tessaly: the page crashed twice in a row; showing why instead\n";
                shell->showCrashPage(webkit_web_view_get_uri(view));
            } else {
                webkit_web_view_reload(view);
            }
        });
    }

    static void closeRequested(WebKitWebView*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->window_) gtk_widget_destroy(shell->window_);
    }

    static void destroyed(GtkWidget*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Both are cleared before the loop ends, so work that run() still drains sees that the
        // window is gone. Clearing window_ also keeps the destructor from destroying it again.
        shell->window_ = nullptr;
        shell->view_ = nullptr;
        gtk_main_quit();
    }

    static void automate(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info,
                                         static_cast<GtkShell*>(self)->options_.appId.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::automatedView), self);
    }

    static WebKitWebView* automatedView(WebKitAutomationSession*, gpointer self) {
        return static_cast<GtkShell*>(self)->view_;
    }

    ShellOptions options_;
    std::string origin_;
    std::string pagePrefix_;
    SchemeHandler requestHandler_;
    UploadHandler uploadHandler_;
    std::size_t uploadLimit_ = 0;
    MessageHandler messageHandler_;
    std::function<void()> loadedHandler_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    // Touched only on the main thread, by queued work, response handlers and the end of run(), so
    // it needs no lock.
    std::map<GtkFileChooserNative*, std::shared_ptr<std::promise<DialogChoice>>> dialogs_;
    gint64 lastCrash_ = 0;
    // Guards closed_ together with the queueing step in ask().
    std::mutex closing_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Shell> createShell(const ShellOptions& options) {
    // Without a GPU render node (a virtual display, a VM) WebKit's DMA-BUF renderer hands every
    // frame over through shared memory and a WebGL page draws a few frames a second; its older
    // path draws several times as many. Set before any thread starts; the user's value wins.
    if (!hasRenderNode()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // No display is touched yet; a missing one shows up in open(), which throws.
    return std::make_unique<GtkShell>(options);
}

}  // namespace tessaly::platform
