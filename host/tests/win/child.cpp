// The child the process tests start: it reports what it was given and behaves as asked.
//   args           each argument on a line of its own
//   env            each variable of its environment on a line of its own
//   cwd            its working folder
//   stdin          "empty" when standard input ends at once
//   console        "none" when it has no console window to show
//   fail           a git-like error line on standard error, then status 3
//   grandchild F   starts `child sleep`, writes that one's process id to F, then sleeps
//   sleep          sleeps until ended
//   --version      status 0, as git's check wants
//   -I -B -u -X utf8 SCRIPT TARGET --out OUT --keep-json --no-open --code-dir CODE [...]
//                  the engine's stand-in: writes a document of two commits for "owner/{last
//                  component of TARGET}" and one code history, printing progress on the way;
//                  a TARGET ending in "missing" fails as git does for a wrong address

#include <windows.h>

#include <string>

#include "platform/win/wide.hpp"

using tessaly::platform::win::narrow;

namespace {

void write(DWORD stream, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

void line(const std::string& text) { write(STD_OUTPUT_HANDLE, text + "\n"); }

int startGrandchild(const wchar_t* pidFile) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
        return 2;
    }
    std::string id = std::to_string(info.dwProcessId);
    HANDLE file = CreateFileW(pidFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
    CloseHandle(file);
    Sleep(INFINITE);
    return 0;
}

void writeWhole(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

int measure(int argc, wchar_t** argv) {
    // Options after the code folder (keeping the state, resuming) change nothing here.
    if (argc < 14) return 65;
    std::wstring target = argv[7], out = argv[9], code = argv[13];
    if (target.ends_with(L"missing")) {
        write(STD_ERROR_HANDLE, "fatal: repository '" + narrow(target) + "' not found\n");
        return 1;
    }
    std::wstring name = target.substr(target.find_last_of(L"\\/") + 1);
    line("Cloning into nothing");
    write(STD_OUTPUT_HANDLE, "[1/7]   reading   1/2  \r\n\n\n");
    std::wstring folder = out.substr(0, out.find_last_of(L'\\'));
    writeWhole(folder + L"\\measurement.json",
               R"({"repo":"owner/)" + narrow(name) + R"(","commits":[{},{}]})");
    writeWhole(out, "<html></html>");
    CreateDirectoryW(code.c_str(), nullptr);
    writeWhole(code + L"\\0.json", "{}");
    line("[7/7] writing 2/2");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--version") return 0;
    if (mode == L"-I") return measure(argc, argv);
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) line(narrow(argv[i]));
    } else if (mode == L"env") {
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) line(narrow(entry));
        FreeEnvironmentStringsW(block);
    } else if (mode == L"cwd") {
        wchar_t folder[32768];
        DWORD length = GetCurrentDirectoryW(32768, folder);
        line(narrow(std::wstring_view(folder, length)));
    } else if (mode == L"stdin") {
        char buffer[16];
        DWORD got = 0;
        BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
        line(!read || got == 0 ? "empty" : "data");
    } else if (mode == L"console") {
        HWND window = GetConsoleWindow();
        line(window == nullptr || !IsWindowVisible(window) ? "none" : "shown");
    } else if (mode == L"fail") {
        write(STD_ERROR_HANDLE, "fatal: repository 'https://example.invalid/x' not found\n");
        return 3;
    } else if (mode == L"grandchild" && argc > 2) {
        return startGrandchild(argv[2]);
    } else if (mode == L"sleep") {
        Sleep(INFINITE);
    } else {
        return 64;
    }
    return 0;
}
