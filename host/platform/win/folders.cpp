// The per-user folders and the program's own on Windows. The store lives under the local
// application-data folder: a measurement can be a hundred megabytes, which has no place in a
// roaming profile that is copied at every sign-in.

#include "platform/folders.hpp"

// The shell's headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "core/path_text.hpp"
#include "platform/win/wide.hpp"

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

Result<fs::path> localAppData() {
    wchar_t* folder = nullptr;
    HRESULT found =
        SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    fs::path path = SUCCEEDED(found) && folder ? fs::path(folder) : fs::path();
    CoTaskMemFree(folder);
    if (path.empty() || !path.is_absolute()) {
        return Result<fs::path>::fail("The per-user folder is unknown: " +
                                      win::errorText(static_cast<DWORD>(found)));
    }
    return Result<fs::path>::ok(path);
}

}  // namespace

Result<fs::path> userDataFolder() { return localAppData(); }

Result<fs::path> userCacheFolder() { return localAppData(); }

Result<fs::path> executableFolder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return Result<fs::path>::fail("The program's folder is unknown: " +
                                          win::lastErrorText());
        }
        if (length < name.size()) {
            name.resize(length);
            return Result<fs::path>::ok(fs::path(name).parent_path());
        }
        name.resize(name.size() * 2);
    }
}

// The resources sit beside the executable: python\python.exe and engine\tessaly.py.
Result<fs::path> resourceFolder() {
    auto folder = executableFolder();
    if (!folder.isOk()) return folder;
    DWORD engine = GetFileAttributesW(win::longPath(folder.value() / "engine").c_str());
    if (engine == INVALID_FILE_ATTRIBUTES || !(engine & FILE_ATTRIBUTE_DIRECTORY)) {
        return Result<fs::path>::fail("The program's resources are missing: there is no " +
                                      utf8Of(folder.value() / "engine") + ".");
    }
    return folder;
}

}  // namespace tessaly::platform
