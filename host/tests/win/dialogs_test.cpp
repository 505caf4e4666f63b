// The common item dialogs, answered the way a user would: by their buttons.

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/win/file_dialogs.hpp"
#include "platform/win/wide.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::platform;

namespace {

struct Found {
    DWORD thread;
    HWND window = nullptr;
};

// The dialog window the given thread shows, once it is up.
HWND dialogOf(DWORD thread) {
    // 200 looks 50 ms apart give the dialog about ten seconds to come up; after that the answer is
    // null.
    for (int i = 0; i < 200; ++i) {
        Found found{thread};
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM data) -> BOOL {
                wchar_t kind[16] = {};
                GetClassNameW(window, kind, 16);
                // #32770 is the system's window class for dialogs. TRUE goes on to the thread's
                // next window, FALSE ends the search at this one.
                if (std::wstring(kind) != L"#32770" || !IsWindowVisible(window)) return TRUE;
                reinterpret_cast<Found*>(data)->window = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found.window) return found.window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Shows the dialog on a thread of its own, as the window's thread would, and presses `button`.
DialogChoice answered(std::function<DialogChoice()> show, int button, bool& shown) {
    // show() blocks its thread until the dialog closes, so the button has to be pressed from this
    // one. The promise hands over the thread id before show() starts, and dialogOf() searches by
    // it.
    std::promise<DWORD> thread;
    auto choice = std::async(std::launch::async, [&] {
        thread.set_value(GetCurrentThreadId());
        // The shell's dialogs are COM objects that need a single-threaded apartment, set up on the
        // thread that shows them.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        DialogChoice answer = show();
        CoUninitialize();
        return answer;
    });
    HWND dialog = dialogOf(thread.get_future().get());
    shown = dialog != nullptr;
    // Posted, not sent, so this thread does not wait for the dialog to handle the click.
    if (dialog) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    // Waits for show() to return, so the locals the lambda holds by reference outlive it. With no
    // dialog found nothing is pressed, and show() has to end by itself.
    return choice.get();
}

}  // namespace

TEST(WindowsDialogs, CancelAnswersCancelledAndSaveAnswersThePathWithItsExtension) {
    tessaly::testing::WinTempFolder folder;
    bool shown = false;
    auto cancelled = answered(
        [] { return win::showFolderDialog(nullptr, "Choose a git repository"); }, IDCANCEL, shown);
    if (!shown) {
        GTEST_SKIP() << "no dialog window came up (" << cancelled.text
                     << "): this system has no display for it";
    }
    EXPECT_EQ(cancelled.kind, DialogChoice::Kind::Cancelled);

    SetCurrentDirectoryW(folder.path().c_str());
    auto saved = answered(
        [] {
            return win::showSaveDialog(
                nullptr, {"Web page", "html", "tessaly-" + tessaly::testing::kWideName});
        },
        IDOK, shown);
    ASSERT_EQ(saved.kind, DialogChoice::Kind::Chosen) << saved.text;
    // Only the file name is compared, as the dialog may open in a folder of its own choice.
    EXPECT_EQ(pathFromUtf8(saved.text).filename(),
              pathFromUtf8("tessaly-" + tessaly::testing::kWideName + ".html"));
}
