// The test program's entry under Wine: COM and the common controls for the window thread, the
// Windows user-interface services, then GoogleTest.
#include "app/win/WinUi.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <objbase.h>

int main(int argc, char** argv)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    winui::initialiseUiThread();
    winui::WinUiServices services;
    platform::setUi(&services);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    platform::setUi(nullptr);
    CoUninitialize();
    return result;
}
