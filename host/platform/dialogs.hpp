#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tessaly::platform {

// What a native dialog answered: a file-system path, nothing (cancelled), or the reason it
// could not give a path.
struct DialogChoice {
    enum class Kind { Chosen, Cancelled, Failed };
    Kind kind;
    std::string text;  // the path when Chosen, the error text when Failed

    static DialogChoice chosen(std::string path) { return {Kind::Chosen, std::move(path)}; }
    static DialogChoice cancelled() { return {Kind::Cancelled, {}}; }
    static DialogChoice failed(std::string error) { return {Kind::Failed, std::move(error)}; }
};

struct SaveRequest {
    std::string filterName;   // "Web page"
    std::string extension;    // "html", without the dot
    std::string offeredName;  // the file name the dialog starts with
};

// Native dialogs. Both block the calling thread until the user answers, so they are called from
// a worker while the dialog itself runs on the main thread; never call them on the main thread.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual DialogChoice pickFolder(std::string_view title) = 0;
    virtual DialogChoice saveFile(const SaveRequest& request) = 0;
};

}  // namespace tessaly::platform
