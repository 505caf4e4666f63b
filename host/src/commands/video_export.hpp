#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/command.hpp"

namespace tessaly::commands {

// The export command's side of its page: `export_job` answers the document and the choices,
// `export_report` (`line`) prints a progress line, and `export_finished` (`message`, `failed`
// 0 or 1) ends the command with the page's last sentence.
struct ExportHooks {
    nlohmann::json job;
    std::function<void(const std::string& line)> report;
    std::function<void(const std::string& message, bool failed)> finished;
};

std::vector<bridge::Command> videoExportCommands(const ExportHooks& hooks);

}  // namespace tessaly::commands
