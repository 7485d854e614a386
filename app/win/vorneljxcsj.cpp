// Program entry of the Windows window program: COM for the window thread, the common controls,
// the user-interface services, the data module, the main window, the message loop. One optional
// argument names the package; the exit code is 0, or 64 for arguments it cannot take.
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/win/Main.h"
#include "app/win/WinUi.h"
#include "platform/win/Text.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace
{

constexpr int Usage = 64;

// The command line after the program name, as the tools read theirs (UTF-16 to UTF-8).
std::vector<std::string> commandArguments()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; words && i < count; ++i)
        arguments.push_back(platform::win::utf8OfWide(words[i]));
    LocalFree(words);
    return arguments;
}

} // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/)
{
    std::string error;
    if (!takePackageArgument(commandArguments(), error)) {
        // A window program has no console to print on.
        const std::wstring text =
            platform::win::wideOfUtf8("vorneljxcsj: " + error + "\n\nvorneljxcsj [PACKAGE]");
        MessageBoxW(nullptr, text.c_str(), L"vorneljxcsj", MB_ICONERROR);
        return Usage;
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    winui::initialiseUiThread();
    winui::WinUiServices services;
    platform::setUi(&services);

    DM = new TDM();
    FrmMain = new TFrmMain();
    winui::setMainWindow(FrmMain->Handle());
    // Closing the main window ends the program.
    FrmMain->OnDestroyed = [] { PostQuitMessage(0); };
    FrmMain->Show();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        winui::dispatch(message);

    winui::setMainWindow(nullptr);
    delete FrmMain;
    delete DM;
    DM = nullptr;
    platform::setUi(nullptr);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}
