#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::runner {

// The engine's lines the page is shown, white-space runs made single blanks: steps ("[") and
// clone progress ("cloning").
std::optional<std::string> relayedLine(std::string_view line);

bool isValidUtf8(std::string_view text);

// Cuts the engine's standard output into lines as it arrives, in pieces of any size. A line
// ends at "\n" (a "\r" before it goes too); the last one may end with the output instead.
// Reading stops for good at the first line that is not valid UTF-8.
class LineSplitter {
  public:
    using OnLine = std::function<void(std::string_view line)>;

    explicit LineSplitter(OnLine onLine) : onLine_(std::move(onLine)) {}

    // Returns false once reading should stop.
    bool feed(std::string_view bytes);
    void finish();

  private:
    bool emit(std::string_view line);

    OnLine onLine_;
    std::string pending_;
    bool stopped_ = false;
};

}  // namespace tessaly::runner
