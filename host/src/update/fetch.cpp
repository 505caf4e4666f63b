/*
 * Downloads one address into memory with libcurl and reports the outcome as a Result. fetch has
 * the scheme and host checked before it opens a connection, then runs one blocking transfer. While
 * that runs, libcurl calls receive with body data and progress to poll the cancel flag, and both
 * work on the same Transfer on fetch's stack. Afterwards the outcome is judged in a fixed order:
 * size limit, cancellation, redirect scheme, other transfer errors, and last the HTTP status.
 */
#include "update/fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tessaly::update {

namespace {

// The pointers borrow fetch's own reference parameters, so a Transfer must not outlive the call
// that built it.
struct Transfer {
    std::string body;
    std::size_t maxBytes;
    bool oversized = false;
    const std::function<void(std::string_view)>* onPiece;
    const std::atomic<bool>* cancelled;
};

// libcurl's write callback. Returning a number other than the length it was given makes libcurl
// abort the transfer, which is how the size limit takes effect here.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // Tested before appending, so the body never grows past the limit. With maxBytes 100 and 90
    // bytes held, a piece of 10 still fits and one of 11 ends the transfer.
    if (transfer->body.size() + length > transfer->maxBytes) {
        transfer->oversized = true;
        return 0;
    }
    // The status is not known to be good yet: the body of a 404 page passes through here too. What
    // onPiece has gathered counts only once fetch succeeds.
    transfer->body.append(data, length);
    (*transfer->onPiece)(std::string_view(data, length));
    return length;
}

// A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which fetch reports as a
// stopped download.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// The address's scheme and host, checked before anything is sent.
Result<bool> checkAddress(const std::string& url, bool loopbackHttp) {
    auto fail = [](std::string why) { return Result<bool>::fail(std::move(why)); };
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // No flags are given, so the parser does not guess a scheme: an address without one fails
    // here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return fail("The address " + url + " is not a web address.");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    // A part that cannot be read leaves its pointer null and becomes empty text below, which ends
    // in the refusal. The strings belong to libcurl's allocator, hence curl_free.
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    std::string schemeText = scheme ? scheme : "";
    std::string hostText = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (schemeText == "https") return Result<bool>::ok(true);
    if (schemeText == "http" && loopbackHttp && isLoopbackHost(hostText)) {
        return Result<bool>::ok(true);
    }
    return fail("The address " + url + " is not an https address.");
}

}  // namespace

Result<std::string> fetch(const std::string& url, const FetchRules& rules,
                          const std::function<void(std::string_view)>& onPiece,
                          const std::atomic<bool>& cancelled) {
    static std::once_flag started;
    // The global setup has to come before the first easy handle, and call_once keeps concurrent
    // first fetches from running it twice.
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto fail = [](std::string why) { return Result<std::string>::fail(std::move(why)); };
    if (auto allowed = checkAddress(url, rules.loopbackHttp); !allowed.isOk()) {
        return fail(allowed.error());
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("The download could not be set up.");
    Transfer transfer{{}, rules.maxBytes, false, &onPiece, &cancelled};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Redirects may only lead to https; plain http stays with the loopback test server.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, rules.loopbackHttp ? "https,http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, rules.redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, rules.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, rules.totalSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, rules.stallSeconds);
    // This stops early when the server announces a size over the limit; receive catches bodies
    // whose size was not announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.maxBytes));
    // Keeps libcurl from using signals for its timeouts, which do not mix with a program of
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, rules.loopbackHttp ? "*" : "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only with this set to 0; otherwise cancelling would go
    // unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tessaly");

    CURLcode code = curl_easy_perform(c);
    // Comes first because a refusal by receive surfaces as a plain write error, which would hide
    // the real reason.
    if (transfer.oversized || code == CURLE_FILESIZE_EXCEEDED) {
        return fail("The download from " + url + " is larger than " +
                    std::to_string(rules.maxBytes) + " bytes.");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("The download was stopped.");
    // The first address was checked above, so only a redirect can lead to another scheme.
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        return fail("The update site redirected " + url + " to an address that is not https.");
    }
    if (code != CURLE_OK) {
        return fail(url + ": " + (errorText[0] ? errorText : curl_easy_strerror(code)));
    }
    // For libcurl a 404 is a successful transfer, so the status needs its own check. A 3xx that
    // was not followed is refused here too.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        return fail(url + " answered with status " + std::to_string(status) + ".");
    }
    return Result<std::string>::ok(std::move(transfer.body));
}

}  // namespace tessaly::update
