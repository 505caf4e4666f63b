#pragma once

#include <string_view>
#include <vector>

#include "platform/dialogs.hpp"

namespace tessaly::testing {

// A save dialog that answers what the test set and remembers what it was asked; the folder
// chooser is always cancelled.
class FakeDialogs : public platform::Dialogs {
  public:
    platform::DialogChoice answer = platform::DialogChoice::cancelled();
    std::vector<platform::SaveRequest> asked;

    platform::DialogChoice pickFolder(std::string_view) override {
        return platform::DialogChoice::cancelled();
    }
    platform::DialogChoice saveFile(const platform::SaveRequest& request) override {
        asked.push_back(request);
        return answer;
    }
};

}  // namespace tessaly::testing
