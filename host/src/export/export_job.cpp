/*
 * Turns the command line of a video export into a job, checks it against the file system and packs
 * it as JSON for the page. asksForExport spots the flag, readExportArguments builds an ExportJob
 * from pairs of option and value, and prepareJob then checks the output, reads the document and
 * joins text and choices through jobForPage. A step that can fail returns a Result with a sentence
 * for the user, and the first failure ends the work.
 */
#include "export/export_job.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tessaly::video_export {

namespace fs = std::filesystem;

namespace {

// This is 134,217,728 bytes; the sentence in readExportDocument spells the limit out by hand and
// must change with it.
constexpr std::uintmax_t kLargestDocument = std::uintmax_t{128} << 20;
constexpr unsigned kSmallestWidth = 160;
constexpr unsigned kSmallestHeight = 90;
constexpr unsigned kLargestWidth = 1920;
constexpr unsigned kLargestHeight = 1080;
constexpr double kFastestSpeed = 10'000;

// Reads the whole text as one number or gives nothing. from_chars skips no blanks and ignores the
// locale, and an unsigned type takes no minus sign, so " 30" and "-30" are refused as a frame
// rate.
template <typename Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first byte that does not fit: "30fps" yields 30 with end at the f,
    // and this comparison refuses it. A number too big for the type sets error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "1280x720" (or with "×").
std::optional<std::pair<unsigned, unsigned>> size(std::string_view text) {
    auto by = text.find('x');
    std::size_t width = 1;
    if (by == std::string_view::npos) {
        by = text.find("×");
        // The sign takes more than one byte in UTF-8, so its length says where the height begins:
        // in "1280×720" by is 4 and the height starts at 6, against 5 after an x.
        width = std::string_view("×").size();
    }
    if (by == std::string_view::npos) return std::nullopt;
    auto w = number<unsigned>(text.substr(0, by));
    auto h = number<unsigned>(text.substr(by + width));
    if (!w || !h) return std::nullopt;
    return std::make_pair(*w, *h);
}

std::string sizeLimits() {
    return "A video is at most " + std::to_string(kLargestWidth) + "x" +
           std::to_string(kLargestHeight) + " and at least " + std::to_string(kSmallestWidth) +
           "x" + std::to_string(kSmallestHeight) + " pixels.";
}

// Applies one option and its value to the job; the sentence when the value is no good.
std::optional<std::string> apply(ExportJob& job, std::string_view option, std::string_view value) {
    if (option == "--out") {
        job.out = fs::path(std::string(value));
    } else if (option == "--fps") {
        auto fps = number<unsigned>(value);
        if (!fps || (*fps != 30 && *fps != 60)) {
            return "A video is made at 30 or 60 frames a second, not " + std::string(value) + ".";
        }
        job.fps = *fps;
    } else if (option == "--size") {
        auto wanted = size(value);
        if (!wanted) return "The size is written as WIDTHxHEIGHT, like 1920x1080.";
        auto [w, h] = *wanted;
        // The limits are inclusive and apply to each side, so 160x90 passes but an upright
        // 1080x1920 is refused for its height.
        if (w > kLargestWidth || h > kLargestHeight || w < kSmallestWidth || h < kSmallestHeight) {
            return sizeLimits();
        }
        job.width = w;
        job.height = h;
    } else if (option == "--speed") {
        auto speed = number<double>(value);
        // from_chars also reads "inf" and "nan"; nan would slip past both comparisons, so isfinite
        // has to catch it.
        if (!speed || !std::isfinite(*speed) || *speed <= 0 || *speed > kFastestSpeed) {
            return "The speed is a number above 0 and at most 10,000, not " + std::string(value) +
                   ".";
        }
        job.speed = *speed;
    } else if (option == "--from" || option == "--to") {
        auto position = number<std::uint64_t>(value);
        if (!position) {
            return "A position is a whole number of commits from 0, not " + std::string(value) +
                   ".";
        }
        (option == "--from" ? job.from : job.to) = *position;
    } else {
        return "There is no option " + std::string(option) + ": see --help.";
    }
    return std::nullopt;
}

}  // namespace

bool asksForExport(const std::vector<std::string_view>& arguments) {
    for (auto argument : arguments) {
        if (argument == "--export-video") return true;
    }
    return false;
}

// Options may come in any order, and a repeated one overwrites the earlier: --fps 30 --fps 60
// leaves 60. Those left out keep ExportJob's defaults.
Result<ExportJob> readExportArguments(const std::vector<std::string_view>& arguments) {
    ExportJob job;
    bool named = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (i + 1 >= arguments.size()) {
            return Result<ExportJob>::fail(std::string(option) + " needs a value: see --help.");
        }
        // The word after an option is its value whatever it looks like: --out --fps 30 takes
        // "--fps" as the file and then fails because 30 has no value.
        std::string_view value = arguments[++i];
        if (option == "--export-video") {
            job.document = fs::path(std::string(value));
            named = true;
        } else if (auto problem = apply(job, option, value)) {
            return Result<ExportJob>::fail(*problem);
        }
    }
    if (!named) return Result<ExportJob>::fail("--export-video needs the measurement to show.");
    if (job.out.empty()) return Result<ExportJob>::fail("--out needs the video file to write.");
    // Judged after the loop, when --out is known wherever it stood.
    auto format = platform::formatOfName(job.out.filename().string());
    if (!format) {
        return Result<ExportJob>::fail("The video file's name ends in .webm or .mp4, not " +
                                       job.out.filename().string() + ".");
    }
    job.format = *format;
    return Result<ExportJob>::ok(job);
}

Result<std::string> readExportDocument(const fs::path& document) {
    std::string name = document.string();
    std::error_code error;
    auto status = fs::status(document, error);
    if (error || !fs::exists(status))
        return Result<std::string>::fail("There is no file " + name + ".");
    if (!fs::is_regular_file(status)) return Result<std::string>::fail(name + " is not a file.");
    // The size is asked before reading, so a huge file is turned away before it fills memory;
    // exactly 128 MiB still passes.
    if (fs::file_size(document, error) > kLargestDocument || error) {
        return Result<std::string>::fail(
            name + " is larger than the 128 MiB this app opens, so it cannot be shown.");
    }
    std::ifstream in(document, std::ios::binary);
    // The braces keep this a variable; round brackets could be parsed as a function declaration.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that would not open leaves the stream failed and the text empty, which is caught
    // here.
    if (!in.good() && !in.eof()) return Result<std::string>::fail(name + " cannot be read.");
    return Result<std::string>::ok(std::move(text));
}

Result<bool> checkExportOutput(const fs::path& out) {
    // A bare name such as video.mp4 has an empty parent path and means the current folder.
    fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    std::error_code error;
    std::string name = out.string();
    if (!fs::is_directory(folder, error)) {
        return Result<bool>::fail(name + " cannot be written: there is no folder " +
                                  folder.string() + ".");
    }
    if (fs::is_directory(out, error)) {
        return Result<bool>::fail(name + " cannot be written: it is a folder.");
    }
    // access answers 0 when writing is allowed. A new file needs the folder's permission, an
    // existing one its own as well.
    if (::access(folder.c_str(), W_OK) != 0 ||
        (fs::exists(out, error) && ::access(out.c_str(), W_OK) != 0)) {
        return Result<bool>::fail(name + " cannot be written: this user may not write there.");
    }
    return Result<bool>::ok(true);
}

nlohmann::json jobForPage(const ExportJob& job, std::string text) {
    // null tells the page that a position was not given, which differs from a given 0.
    auto position = [](const std::optional<std::uint64_t>& p) {
        return p ? nlohmann::json(*p) : nlohmann::json(nullptr);
    };
    return {{"text", std::move(text)},
            {"name", job.document.filename().string()},
            {"fps", job.fps},
            {"width", job.width},
            {"height", job.height},
            {"speed", job.speed},
            {"from", position(job.from)},
            {"to", position(job.to)},
            {"format", std::string(platform::extensionOf(job.format))}};
}

Result<nlohmann::json> prepareJob(const ExportJob& job) {
    // The output is checked first, since that is cheap and spares reading a large document in
    // vain.
    if (auto out = checkExportOutput(job.out); !out.isOk()) {
        return Result<nlohmann::json>::fail(out.error());
    }
    auto text = readExportDocument(job.document);
    if (!text.isOk()) return Result<nlohmann::json>::fail(text.error());
    return Result<nlohmann::json>::ok(jobForPage(job, std::move(text.value())));
}

// The sizes, rates and defaults in this text are written out by hand, so they must change together
// with the limits above and ExportJob's defaults.
std::string usageText(std::string_view program) {
    std::string name(program);
    return "usage: " + name + "                 opens the app's window\n" + "       " + name +
           " --export-video PAGE-OR-JSON --out FILE.webm|FILE.mp4\n"
           "              [--fps 30|60] [--size WIDTHxHEIGHT] [--speed N] [--from K] [--to K]\n"
           "       " +
           name +
           " --version | --help\n"
           "\n"
           "--export-video makes a video of a measurement (the page or the JSON file that\n"
           "measuring wrote) frame by frame, without showing a window, so it plays smoothly at a\n"
           "constant rate however fast this machine draws. It prints its progress and ends with\n"
           "status 0 once the file is written, or with a sentence and status 1.\n"
           "\n"
           "  --out FILE     FILE.webm is VP8 in WebM; FILE.mp4 is H.264 in MP4 (it needs\n"
           "                 GStreamer's x264 encoder, in Debian's gstreamer1.0-plugins-ugly)\n"
           "  --fps N        30 (the default) or 60 frames a second\n"
           "  --size WxH     at most 1920x1080, the default; at least 160x90\n"
           "  --speed N      playback speed, one commit every 1.4 s / N of video (default 1)\n"
           "  --from K       the position to start at, in commits applied (default 0)\n"
           "  --to K         the position to end at (default the last commit)\n"
           "\n"
           "It needs a display: on a machine without one run it under xvfb-run -a.\n";
}

}  // namespace tessaly::video_export
