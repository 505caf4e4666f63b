// The command table the host registers: every command, and the thread each runs on.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/table.hpp"

using tessaly::Result;
using tessaly::bridge::Command;
using tessaly::bridge::Thread;

TEST(CommandTable, ListsTheCommands) {
    // Declared before the store, which takes it by reference, so it is destroyed after it.
    tessaly::store::Last last;
    tessaly::store::Store store([] { return Result<std::filesystem::path>::fail("none"); }, "x",
                                last);
    struct NoDialogs : tessaly::platform::Dialogs {
        tessaly::platform::DialogChoice pickFolder(std::string_view) override {
            return tessaly::platform::DialogChoice::cancelled();
        }
        tessaly::platform::DialogChoice saveFile(const tessaly::platform::SaveRequest&) override {
            return tessaly::platform::DialogChoice::cancelled();
        }
    } dialogs;
    struct NoInstaller : tessaly::platform::Installer {
        Result<std::filesystem::path> install(const std::string&, const std::string&) override {
            return Result<std::filesystem::path>::fail("no");
        }
        void dropOldVersions() override {}
    } installer;
    // The null arguments become empty std::function objects, which throw when called, so running
    // an update command through this updater would need real ones.
    tessaly::update::Updater updater({}, nullptr, nullptr, installer, nullptr);
    tessaly::platform::ChildGroups children;
    const tessaly::runner::RunnerContext runner{
        store,
        children,
        [] { return Result<std::filesystem::path>::fail("none"); },
        tessaly::runner::hostVariable,
        tessaly::runner::kLinuxRules,
        [](auto work) { work(); },
        tessaly::runner::millisecondsNow};
    auto table = tessaly::commands::hostCommands(
        store, runner, dialogs, [](const std::string&) { return std::optional<std::string>(); },
        updater, [](const std::filesystem::path&) {});
    std::vector<std::string> names;
    for (const Command& command : table) names.push_back(command.name);
    // Vector equality compares the order as well as the names, so moving a command within the
    // table fails here too.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "measure", "measure_cancel", "pick_folder", "measurements", "open_measurement",
                  "read_measurement", "remove_measurement", "last_measurement", "save_measurement",
                  "code_file", "open_link", "update_state", "update_recheck", "update_install"}));
    // A command on neither of these two threads lands in neither list. Of the 14 names, 8 are
    // expected on workers and 2 with dialogs, which leaves measurements, remove_measurement,
    // last_measurement and open_link.
    std::vector<std::string> onWorkers, withDialogs;
    for (const Command& command : table) {
        if (command.thread == Thread::Worker) onWorkers.push_back(command.name);
        if (command.thread == Thread::Dialog) withDialogs.push_back(command.name);
    }
    // Reading a kept document or a code history can take a while: never on the main thread.
    EXPECT_EQ(onWorkers, (std::vector<std::string>{"measure", "measure_cancel", "open_measurement",
                                                   "read_measurement", "code_file", "update_state",
                                                   "update_recheck", "update_install"}));
    EXPECT_EQ(withDialogs, (std::vector<std::string>{"pick_folder", "save_measurement"}));
}
