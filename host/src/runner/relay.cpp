/*
 * Turns raw output bytes into checked lines and picks the ones to pass on. LineSplitter gathers
 * bytes in pending_ and hands complete lines to emit, which validates them before calling onLine_;
 * finish gives out an unterminated rest and belongs after the last feed. Once stopped_ is set,
 * both do nothing.
 */
#include "runner/relay.hpp"

#include "core/blanks.hpp"

namespace tessaly::runner {

std::optional<std::string> relayedLine(std::string_view line) {
    std::string collapsed = collapseBlanks(line);
    if (collapsed.starts_with("[") || collapsed.starts_with("cloning")) return collapsed;
    return std::nullopt;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the byte after the lead
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
        } else {
            // Reached by a stray continuation byte (80 to BF), by C0 and C1, which could only
            // begin overlong forms, and by F5 upwards.
            return false;
        }
        // The size left includes the lead byte: with two bytes left and more = 2 the text is
        // refused, which keeps text[i + k] in range.
        if (text.size() - i <= more) return false;  // cut short
        for (std::size_t k = 1; k <= more; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

bool LineSplitter::emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!isValidUtf8(line)) {
        stopped_ = true;
        return false;
    }
    onLine_(line);
    return true;
}

bool LineSplitter::feed(std::string_view bytes) {
    if (stopped_) return false;
    // Checking waits for the whole line, so a character split between two pieces is joined first.
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (!emit(std::string_view(pending_).substr(start, end - start))) return false;
    }
    // Only the unfinished line stays: after "ab\ncd", start is 3 and "cd" waits.
    pending_.erase(0, start);
    return true;
}

void LineSplitter::finish() {
    if (stopped_ || pending_.empty()) return;
    emit(pending_);
    pending_.clear();
}

}  // namespace tessaly::runner
