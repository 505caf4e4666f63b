#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dialogs.hpp"

namespace tessaly::testing {

// Dialogs answered from the environment, for the end-to-end tests of a test build: with
// TESSALY_TEST_SAVE_AS set to a path, a save dialog for files of that path's extension answers
// the path at once without showing itself, and with TESSALY_TEST_PICK_FOLDER set, the folder
// chooser answers that folder; anything else is asked of the real dialogs.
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
        if (const char* path = std::getenv("TESSALY_TEST_SAVE_AS");
            path && std::string_view(path).ends_with("." + request.extension)) {
            return platform::DialogChoice::chosen(path);
        }
        return real_.saveFile(request);
    }

  private:
    platform::Dialogs& real_;
};

}  // namespace tessaly::testing
