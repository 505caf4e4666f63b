#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dialogs.hpp"

namespace tessaly::testing {

// Dialogs answered from the environment, for the end-to-end tests of a test build: with
// TESSALY_TEST_SAVE_AS set to a path, or to several separated by ":", a save dialog for files of
// a path's extension answers that path at once without showing itself, and with
// TESSALY_TEST_PICK_FOLDER set, the folder chooser answers that folder; anything else is asked
// of the real dialogs.
class AnsweredDialogs final : public platform::Dialogs {
  public:
    explicit AnsweredDialogs(platform::Dialogs& real) : real_(real) {}

    platform::DialogChoice pickFolder(std::string_view title) override {
        if (const char* path = std::getenv("TESSALY_TEST_PICK_FOLDER"); path && *path) {
            return platform::DialogChoice::chosen(path);
        }
        return real_.pickFolder(title);
    }

    platform::DialogChoice saveFile(const platform::SaveRequest& request) override {
        if (const char* paths = std::getenv("TESSALY_TEST_SAVE_AS")) {
            std::string_view rest(paths);
            while (!rest.empty()) {
                auto end = rest.find(':');
                std::string_view path = rest.substr(0, end);
                if (path.ends_with("." + request.extension)) {
                    return platform::DialogChoice::chosen(std::string(path));
                }
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        }
        return real_.saveFile(request);
    }

  private:
    platform::Dialogs& real_;
};

}  // namespace tessaly::testing
