// Child processes on Windows. Each piped child runs in a job object of its own, the process
// group's counterpart: ending the job ends the engine together with every git it started, and
// the job dies with the app even when the app itself is killed. No child gets a console window,
// and a child inherits only the three handles meant for it.

#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <map>
#include <thread>

#include "core/path_text.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/wide.hpp"

namespace tessaly::platform {

namespace fs = std::filesystem;
using win::Handle;

namespace {

// The job of each running group, so that ending the app can end them.
std::mutex jobsLock;
std::map<int, HANDLE> jobs;

Handle inheritableNul(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
}

struct Pipe {
    Handle read;
    Handle write;  // the child's end, inheritable

    bool open() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &inherit, 0)) return false;
        read = Handle(r);
        write = Handle(w);
        return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    }
};

struct Started {
    Handle process;
    Handle thread;
    DWORD id = 0;
};

// Starts the child with exactly these standard handles. Suspended when asked, so that it can be
// put in its job before it runs.
Result<Started> startChild(const ChildSpec& spec, HANDLE input, HANDLE output, HANDLE error,
                           DWORD flags) {
    std::vector<HANDLE> inherited = {input};
    for (HANDLE handle : {output, error}) {
        if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
            inherited.push_back(handle);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
        return Result<Started>::fail(win::lastErrorText());
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    const std::wstring program = spec.program.wstring();
    std::wstring line = win::commandLine(program, spec.arguments);
    std::wstring environment = win::environmentBlock(spec.environment);
    const std::wstring folder = spec.workingFolder.wstring();
    PROCESS_INFORMATION info{};
    BOOL created = CreateProcessW(
        program.c_str(), line.data(), nullptr, nullptr, TRUE,
        flags | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
        environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) return Result<Started>::fail(win::errorText(code));
    return Result<Started>::ok({Handle(info.hProcess), Handle(info.hThread), info.dwProcessId});
}

Result<int> waitFor(HANDLE process) {
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
        return Result<int>::fail(win::lastErrorText());
    DWORD status = 0;
    if (!GetExitCodeProcess(process, &status)) return Result<int>::fail(win::lastErrorText());
    return Result<int>::ok(static_cast<int>(status));
}

// All a pipe yields up to its end; a failed read gives nothing rather than half a text.
std::string readAll(HANDLE pipe) {
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
            return GetLastError() == ERROR_BROKEN_PIPE ? text : std::string();
        }
        if (got == 0) return text;
        text.append(buffer, got);
    }
}

// A job whose processes all end when its last handle closes.
Handle newJob() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits)) {
        job.reset();
    }
    return job;
}

// Starts the child in `job`, suspended until the caller resumes it, so that nothing it starts
// is ever outside the job.
Result<Started> startInJob(const ChildSpec& spec, HANDLE job, HANDLE input, HANDLE output,
                           HANDLE error) {
    auto started = startChild(spec, input, output, error, CREATE_SUSPENDED);
    if (!started.isOk()) return started;
    if (!AssignProcessToJobObject(job, started.value().process.get())) {
        std::string reason = win::lastErrorText();
        TerminateProcess(started.value().process.get(), 1);
        return Result<Started>::fail(reason);
    }
    return started;
}

// Hands what the pipe yields to `onOutput` until the pipe ends or `onOutput` wants no more.
void relayOutput(HANDLE pipe, const std::function<bool(std::string_view)>& onOutput) {
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
        if (!onOutput(std::string_view(buffer, got))) return;
    }
}

// What the engine left running (a git it started) ends with the job.
void endJob(int group, HANDLE job) {
    {
        std::lock_guard held(jobsLock);
        jobs.erase(group);
    }
    TerminateJobObject(job, 1);
}

}  // namespace

std::optional<fs::path> findProgram(std::string_view name,
                                    const std::vector<std::string>& folders) {
    // "git" is git.exe; a name that has its extension already is taken as it is.
    fs::path file = pathFromUtf8(name);
    if (!file.has_extension()) file += L".exe";
    for (const std::string& folder : folders) {
        fs::path candidate = pathFromUtf8(folder) / file;
        if (!candidate.is_absolute()) continue;
        DWORD attributes = GetFileAttributesW(win::longPath(candidate).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<int> runSilently(const ChildSpec& spec) {
    Handle input = inheritableNul(GENERIC_READ);
    Handle output = inheritableNul(GENERIC_WRITE);
    if (!input || !output) return Result<int>::fail(win::lastErrorText());
    auto started = startChild(spec, input.get(), output.get(), output.get(), 0);
    if (!started.isOk()) return Result<int>::fail(started.error());
    return waitFor(started.value().process.get());
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

bool processIsRunning(unsigned long id) {
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's, running
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Windows has no request to stop that a program without a console receives, so the jobs are
// ended at once; `grace` bounds the wait for their runs to see it.
void ChildGroups::stop(std::unique_lock<std::mutex>& lock, const std::set<int>& groups,
                       std::chrono::milliseconds grace) {
    {
        std::lock_guard held(jobsLock);
        for (int group : groups) {
            if (auto job = jobs.find(group); job != jobs.end()) TerminateJobObject(job->second, 1);
        }
    }
    changed_.wait_for(lock, grace, [this, &groups] {
        return std::none_of(groups.begin(), groups.end(),
                            [this](int group) { return running_.contains(group); });
    });
}

Result<PipedRun> runPiped(const ChildSpec& spec, ChildGroups& groups,
                          const std::function<bool(std::string_view)>& onOutput) {
    Pipe out, err;
    Handle input = inheritableNul(GENERIC_READ);
    if (!out.open() || !err.open() || !input) return Result<PipedRun>::fail(win::lastErrorText());
    Handle job = newJob();
    if (!job) return Result<PipedRun>::fail(win::lastErrorText());

    std::optional<std::string> failure;
    Started child;
    auto group = groups.start([&]() -> int {
        auto started = startInJob(spec, job.get(), input.get(), out.write.get(), err.write.get());
        if (!started.isOk()) {
            failure = started.error();
            return -1;
        }
        child = std::move(started.value());
        std::lock_guard held(jobsLock);
        jobs[static_cast<int>(child.id)] = job.get();
        return static_cast<int>(child.id);
    });
    if (!group) return Result<PipedRun>::fail(std::string(kAppEnding));
    if (failure) return Result<PipedRun>::fail(*failure);
    ResumeThread(child.thread.get());
    out.write.reset();
    err.write.reset();

    PipedRun run;
    std::thread errorReader([&] { run.errorText = readAll(err.read.get()); });
    relayOutput(out.read.get(), onOutput);
    out.read.reset();

    auto exited = waitFor(child.process.get());
    endJob(*group, job.get());
    groups.finished(*group);
    errorReader.join();
    if (exited.isOk()) {
        run.status = exited.value();
    } else {
        run.waitError = exited.error();
    }
    return Result<PipedRun>::ok(std::move(run));
}

}  // namespace tessaly::platform
