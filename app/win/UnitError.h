// The error log window TFrmError and ShowErrorLog: the log file in an editable memo, shown
// modally and destroyed when it closes.
#pragma once

#include "app/win/Form.h"

class TFrmError : public TForm
{
public:
    static constexpr const wchar_t* ClassName = L"TFrmError";
    enum : int { IdMemo = 101, IdBtnClose = 102 };

    explicit TFrmError(HWND owner = nullptr);

    HWND dxMemo = nullptr;
    HWND BtnClose = nullptr;

    void FormShow();
    void BtnCloseClick();

    // Shows the window modally until it closes.
    void ShowModal();

protected:
    void applyFonts() override;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    bool m_closed = false;
};

// The window while ShowErrorLog runs; empty otherwise.
extern TFrmError* FrmError;

// Creates the window, shows it modally and destroys it (also when an error escapes the showing).
void ShowErrorLog(HWND owner = nullptr);
