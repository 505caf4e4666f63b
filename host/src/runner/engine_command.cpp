/*
 * Builds what is needed to start the measuring engine: its paths, its environment and its argument
 * list. The environment starts from nothing and takes in host variables by name, so anything else
 * set on the host stays out. The check of git extends that same list with settings that shut out
 * the user's git configuration.
 */
#include "runner/engine_command.hpp"

#include <cstdlib>
#include <utility>

#include "core/path_text.hpp"

namespace tessaly::runner {

namespace fs = std::filesystem;

std::optional<std::string> hostVariable(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

EnginePaths enginePaths(const fs::path& resourceFolder) {
#ifdef _WIN32
    fs::path interpreter = resourceFolder / "python" / "python.exe";
#else
    fs::path interpreter = resourceFolder / "python" / "bin" / "python3";
#endif
    return {interpreter, resourceFolder / "engine" / "tessaly.py"};
}

std::vector<std::string> engineEnvironment(const Environment& host, const std::string& searchList) {
    // With prompts off, git fails with a message instead of waiting at a terminal for a name or
    // password; failureMessage looks for that text.
    std::vector<std::string> environment = {
        "PATH=" + searchList,
        "PYTHONDONTWRITEBYTECODE=1",
        "PYTHONUTF8=1",
        "GIT_TERMINAL_PROMPT=0",
    };
    for (const char* name :
         {"HOME", "USER", "LANG", "TMPDIR", "TEMP", "TMP", "SSH_AUTH_SOCK", "SYSTEMROOT",
          "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "APPDATA", "LOCALAPPDATA"}) {
        // A variable the host lacks is left out rather than passed empty, since programs can treat
        // the two differently.
        if (auto value = host(name)) environment.push_back(std::string(name) + "=" + *value);
    }
    return environment;
}

std::vector<std::string> gitCheckEnvironment(std::vector<std::string> environment) {
#ifdef _WIN32
    constexpr const char* kNoFile = "NUL";
#else
    constexpr const char* kNoFile = "/dev/null";
#endif
    // Git ranks settings given through the environment above those in its files, so these also win
    // over a repository's own configuration.
    const std::vector<std::pair<std::string, std::string>> pinned = {
        {"core.fsmonitor", "false"}, {"core.hooksPath", kNoFile}, {"core.pager", "cat"}};
    environment.push_back("GIT_CONFIG_NOSYSTEM=1");
    environment.push_back(std::string("GIT_CONFIG_GLOBAL=") + kNoFile);
    environment.push_back("GIT_CONFIG_COUNT=" + std::to_string(pinned.size()));
    // Git reads the pairs by index from 0 up to the count: three pairs give a count of 3 and the
    // keys 0 to 2. Taking the count from the list keeps them in step.
    for (std::size_t i = 0; i < pinned.size(); ++i) {
        environment.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + pinned[i].first);
        environment.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + pinned[i].second);
    }
    return environment;
}

platform::ChildSpec engineCommand(const EnginePaths& paths, const std::string& target,
                                  const fs::path& scratch, std::vector<std::string> environment,
                                  const std::optional<fs::path>& resumeFrom) {
    // "-I" makes Python ignore its PYTHON variables, so "-B" and "-X utf8" repeat on the command
    // line what the environment says for other Python processes. "-u" leaves output unbuffered, so
    // lines arrive as they are written.
    std::vector<std::string> arguments = {"-I",
                                          "-B",
                                          "-u",
                                          "-X",
                                          "utf8",
                                          utf8Of(paths.script),
                                          target,
                                          "--out",
                                          utf8Of(scratch / "measurement.html"),
                                          "--keep-json",
                                          "--no-open",
                                          "--code-dir",
                                          utf8Of(scratch / "code"),
                                          "--keep-state"};
    // Added last, as a flag and its value together; without a folder neither appears and the
    // measurement starts afresh.
    if (resumeFrom) {
        arguments.push_back("--resume");
        arguments.push_back(utf8Of(*resumeFrom));
    }
    return {paths.interpreter, std::move(arguments), std::move(environment), scratch};
}

}  // namespace tessaly::runner
