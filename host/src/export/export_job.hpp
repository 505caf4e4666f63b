#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/video.hpp"

namespace tessaly::video_export {

// `--export-video PAGE-OR-JSON --out FILE [--fps N] [--size WxH] [--speed N] [--from K] [--to K]`:
// a video of a measurement made without showing a window.
struct ExportJob {
    std::filesystem::path document;
    std::filesystem::path out;
    platform::VideoFormat format = platform::VideoFormat::Vp8Webm;
    unsigned fps = 30;
    unsigned width = 1920;
    unsigned height = 1080;
    double speed = 1;
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;
};

// Whether the command line asks for a video.
bool asksForExport(const std::vector<std::string_view>& arguments);

// The job the command line asks for, or the sentence that says what is wrong with it. Only what
// the words alone can tell is judged here: the range is the page's, which knows the history.
Result<ExportJob> readExportArguments(const std::vector<std::string_view>& arguments);

// The document's text, read as a plain file of at most 128 MiB.
Result<std::string> readExportDocument(const std::filesystem::path& document);

// Whether the video can be written where the job says: a name of ours in a folder we may write.
Result<bool> checkExportOutput(const std::filesystem::path& out);

// What the page is handed: the document's text and the choices.
nlohmann::json jobForPage(const ExportJob& job, std::string text);

// The job for the page once the output and the document have passed their checks, or the
// sentence that ends the command before any window opens.
Result<nlohmann::json> prepareJob(const ExportJob& job);

// The usage text of the executable, with the video formats it writes.
std::string usageText(std::string_view program);

}  // namespace tessaly::video_export
