// Program entry of the Windows window program: COM for the window thread, the common controls,
// the user-interface services, the data module, the main window, the message loop. The command
// line is not read; the exit code is 0.
#include "app/core/UnitDM.h"
#include "app/win/Main.h"
#include "app/win/WinUi.h"

#include <commctrl.h>
#include <objbase.h>

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/)
{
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
