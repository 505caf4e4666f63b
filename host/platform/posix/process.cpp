// Child processes on POSIX systems: posix_spawn, so a multi-threaded host never forks.

#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

std::string systemError(int code) { return std::strerror(code); }

// argv and envp for posix_spawn, pointing into the strings of the child's description.
struct SpawnVectors {
    // argv[0] points into this copy, because spec.program.string() returns a temporary that would
    // be gone before the spawn.
    std::string programName;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // The remaining pointers lead into `spec` itself, so it must stay alive and unchanged until
    // posix_spawn has returned.
    explicit SpawnVectors(const ChildSpec& spec) : programName(spec.program.string()) {
        argv.push_back(programName.data());
        for (const auto& argument : spec.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (const auto& entry : spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        // An empty environment leaves just this null, and the child then starts with no variables
        // at all instead of inheriting the host's.
        envp.push_back(nullptr);
    }
};

// Steps recorded here run in the child, in the order they were added, before the program starts.
class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

    void toNothing(int fd, int mode) {
        posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0);
    }
    // The duplicate made by dup2 does not carry close-on-exec, so `fd` stays open in the program
    // while the original pipe ends vanish.
    void toPipe(int pipeEnd, int fd) { posix_spawn_file_actions_adddup2(&actions_, pipeEnd, fd); }
    void chdir(const fs::path& folder) {
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
    }

  private:
    posix_spawn_file_actions_t actions_;
};

// Waits for the child, retrying when a signal interrupts; the exit status, or the error.
Result<int> waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Result<int>::fail(systemError(errno));
    }
    if (WIFEXITED(status)) return Result<int>::ok(WEXITSTATUS(status));
    // Follows the shell's convention: a child killed by SIGKILL (9) gives 137, so a death by
    // signal is never mistaken for success.
    return Result<int>::ok(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

// All a pipe yields up to its end; a failed read gives nothing rather than half a text.
std::string readAll(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return text;
        } else if (errno != EINTR) {
            return {};
        }
    }
}

// -1 marks an end as closed, so closing twice is harmless and the destructor releases whatever an
// early return leaves open.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { closeBoth(); }
    bool open() {
        int ends[2];
        // The flag is set as the pipe is created, so a child spawned by another thread at that
        // moment can't inherit an end and hold the pipe open.
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void closeRead() {
        if (read >= 0) close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    void closeBoth() {
        closeRead();
        closeWrite();
    }
};

}  // namespace

std::optional<fs::path> findProgram(std::string_view name,
                                    const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        fs::path candidate = fs::path(folder) / std::string(name);
        // An empty folder entry leaves just the name, which is relative and skipped too.
        if (!candidate.is_absolute()) continue;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<int> runSilently(const ChildSpec& spec) {
    SpawnVectors vectors(spec);
    FileActions actions;
    actions.toNothing(0, O_RDONLY);
    actions.toNothing(1, O_WRONLY);
    actions.toNothing(2, O_WRONLY);
    actions.chdir(spec.workingFolder);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    int code = posix_spawn(&pid, vectors.programName.c_str(), actions.get(), nullptr,
                           vectors.argv.data(), vectors.envp.data());
    if (code != 0) return Result<int>::fail(systemError(code));
    return waitFor(pid);
}

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

bool processIsRunning(unsigned long id) {
    auto pid = static_cast<pid_t>(id);
    // Signal 0 delivers nothing and just checks that the process exists; EPERM means it does but
    // belongs to another user. Zero and negative values are excluded because kill would take them
    // as process groups.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

void ChildGroups::stop(std::unique_lock<std::mutex>& lock, const std::set<int>& groups,
                       std::chrono::milliseconds grace) {
    for (int group : groups) kill(-group, SIGTERM);
    // Evaluated with the lock held. Looking up the given groups one by one, not testing whether
    // running_ is empty, keeps children started during the wait from prolonging it.
    auto gone = [this, &groups] {
        for (int group : groups) {
            if (running_.contains(group)) return false;
        }
        return true;
    };
    // The wait gives up the lock meanwhile, so running_ can shrink. False means the grace ran out
    // with some group still listed, and just those are killed.
    if (!changed_.wait_for(lock, grace, gone)) {
        for (int group : groups) {
            if (running_.contains(group)) kill(-group, SIGKILL);
        }
    }
}

Result<PipedRun> runPiped(const ChildSpec& spec, ChildGroups& groups,
                          const std::function<bool(std::string_view)>& onOutput) {
    Pipe out, err;
    if (!out.open() || !err.open()) return Result<PipedRun>::fail(systemError(errno));
    SpawnVectors vectors(spec);
    FileActions actions;
    actions.toNothing(0, O_RDONLY);
    actions.toPipe(out.write, 1);
    actions.toPipe(err.write, 2);
    actions.chdir(spec.workingFolder);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Without this flag the group set next would be ignored. Group 0 makes the group's id equal
    // the child's pid, so one number serves both waitFor and ChildGroups.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, led by the child

    int code = 0;
    // Spawning inside start registers the child under the same lock. The lambda returns -1 on
    // failure, which is not registered, and leaves the reason in `code`.
    auto started = groups.start([&]() -> int {
        pid_t pid = 0;
        code = posix_spawn(&pid, vectors.programName.c_str(), actions.get(), &attributes,
                           vectors.argv.data(), vectors.envp.data());
        return code == 0 ? pid : -1;
    });
    posix_spawnattr_destroy(&attributes);
    // Tested before `code`, which is still 0 when the lambda never ran.
    if (!started) return Result<PipedRun>::fail(std::string(kAppEnding));
    if (code != 0) return Result<PipedRun>::fail(systemError(code));
    const pid_t pid = *started;
    // The host's own copies of the write ends must go before reading, or the reads would never see
    // the end of the pipes.
    out.closeWrite();
    err.closeWrite();

    PipedRun run;
    std::thread errorReader([&] { run.errorText = readAll(err.read); });

    char buffer[8192];
    for (;;) {
        ssize_t got = read(out.read, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!onOutput(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    }
    // After an early stop, a child still writing now gets SIGPIPE or EPIPE instead of blocking on
    // a full pipe, which would make the wait below hang.
    out.closeRead();

    auto exited = waitFor(pid);
    // Done even when waiting failed, so the group does not stay listed as running.
    groups.finished(pid);
    // The thread writes run.errorText, so it must be joined before `run` is moved out.
    errorReader.join();
    if (exited.isOk()) {
        run.status = exited.value();
    } else {
        run.waitError = exited.error();
    }
    return Result<PipedRun>::ok(std::move(run));
}

}  // namespace tessaly::platform
