#pragma once

// The folder chooser and the save dialog, through the system's common item dialog. Both show
// the dialog on the calling thread and return when the user has answered, so the caller is a
// thread with a single-threaded COM apartment that runs the window's messages: the window's
// own thread, which the shell asks from the worker that waits (see README.md).

#include <windows.h>

#include <string_view>

#include "platform/dialogs.hpp"

namespace tessaly::platform::win {

DialogChoice showFolderDialog(HWND owner, std::string_view title);
DialogChoice showSaveDialog(HWND owner, const SaveRequest& request);

}  // namespace tessaly::platform::win
