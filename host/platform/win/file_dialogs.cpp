#include "platform/win/file_dialogs.hpp"

// The shell's headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <string>

#include "platform/win/wide.hpp"

namespace tessaly::platform::win {

namespace {

// Releases the interface it holds.
template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

std::string hresultText(HRESULT result) { return errorText(static_cast<DWORD>(result)); }

// Shows the dialog and reads the chosen item's file-system path.
DialogChoice answer(IFileDialog* dialog, HWND owner) {
    HRESULT shown = dialog->Show(owner);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return DialogChoice::cancelled();
    if (FAILED(shown)) return DialogChoice::failed(hresultText(shown));
    Com<IShellItem> item;
    HRESULT got = dialog->GetResult(item.put());
    if (FAILED(got)) return DialogChoice::failed(hresultText(got));
    wchar_t* path = nullptr;
    // A place that is not on a disk (a phone, a library of the shell) has no such path.
    HRESULT named = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(named) || !path) {
        return DialogChoice::failed("That place is not a folder on this computer's disks.");
    }
    std::string chosen = narrow(path);
    CoTaskMemFree(path);
    return DialogChoice::chosen(std::move(chosen));
}

template <typename Dialog>
HRESULT create(REFCLSID kind, Com<Dialog>& dialog) {
    return CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Dialog),
                            reinterpret_cast<void**>(dialog.put()));
}

void addOptions(IFileDialog* dialog, FILEOPENDIALOGOPTIONS extra) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The working folder stays the host's; only file-system places can be chosen.
    dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
}

}  // namespace

DialogChoice showFolderDialog(HWND owner, std::string_view title) {
    Com<IFileOpenDialog> dialog;
    if (HRESULT made = create(CLSID_FileOpenDialog, dialog); FAILED(made))
        return DialogChoice::failed(hresultText(made));
    addOptions(dialog.operator->(), FOS_PICKFOLDERS | FOS_PATHMUSTEXIST);
    dialog->SetTitle(widen(title).c_str());
    return answer(dialog.operator->(), owner);
}

DialogChoice showSaveDialog(HWND owner, const SaveRequest& request) {
    Com<IFileSaveDialog> dialog;
    if (HRESULT made = create(CLSID_FileSaveDialog, dialog); FAILED(made))
        return DialogChoice::failed(hresultText(made));
    addOptions(dialog.operator->(), FOS_OVERWRITEPROMPT | FOS_STRICTFILETYPES);
    const std::wstring name = widen(request.filterName + " (*." + request.extension + ")");
    const std::wstring pattern = widen("*." + request.extension);
    const COMDLG_FILTERSPEC filter{name.c_str(), pattern.c_str()};
    dialog->SetFileTypes(1, &filter);
    dialog->SetDefaultExtension(widen(request.extension).c_str());
    dialog->SetFileName(widen(request.offeredName).c_str());
    return answer(dialog.operator->(), owner);
}

}  // namespace tessaly::platform::win
