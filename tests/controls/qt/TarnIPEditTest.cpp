// TTarnIPEdit typed through the real widget: the caret shown as a one-character selection,
// keys reaching the model, refused characters and the context of a window.
#include "controls/qt/TarnIPEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The edit gets the focus in SetUp, so key clicks go to it without any further step.
class TarnIPEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(200, 60);
        m_edit = new TTarnIPEdit(&m_window);
        m_edit->setGeometry(10, 10, 156, 21);
        m_window.show();
        m_edit->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // This is the text the line edit displays, compared with the model's EditText in the checks.
    QString shown() const { return m_edit->text(); }

    QWidget m_window;
    TTarnIPEdit* m_edit = nullptr;
};

TEST_F(TarnIPEditTest, ShowsTheCaretAsOneCharacterSelection)
{
    m_edit->SetIPValue("127.0.0.1");
    EXPECT_EQ(shown(), QStringLiteral("127.0  .0  .1  "));
    EXPECT_EQ(m_edit->selectionStart(), 0);
    // The caret at 0 is shown as a one-character selection of the "1" under it.
    EXPECT_EQ(m_edit->selectedText(), QStringLiteral("1"));
    // Three Right presses move 0 to 1 to 2 and then over the dot to 4.
    QTest::keyClick(m_edit, Qt::Key_Right);
    QTest::keyClick(m_edit, Qt::Key_Right);
    QTest::keyClick(m_edit, Qt::Key_Right);
    EXPECT_EQ(m_edit->SelStart(), 4);
    EXPECT_EQ(m_edit->selectionStart(), 4);
    EXPECT_EQ(m_edit->selectedText(), QStringLiteral("0"));
    // At 15 there is no character under the caret, so nothing is selected and the cursor stands at
    // 15.
    QTest::keyClick(m_edit, Qt::Key_End);
    EXPECT_FALSE(m_edit->hasSelectedText());
    EXPECT_EQ(m_edit->cursorPosition(), 15);
}

TEST_F(TarnIPEditTest, TypingThroughTheWidget)
{
    m_edit->SetIPValue("0.0.0.0");
    m_edit->SetSelStart(0);
    // As in the model, the "6" takes section 1 above 255, and the caret goes back to 0.
    QTest::keyClicks(m_edit, QStringLiteral("256"));
    EXPECT_EQ(shown(), QStringLiteral("0  .0  .0  .0  "));
    EXPECT_EQ(m_edit->SelStart(), 0);

    // Each dot after digits jumps to the next section start, so the keys give 10.1.2.254.
    QTest::keyClicks(m_edit, QStringLiteral("10.1.2.254"));
    EXPECT_EQ(m_edit->GetIPValue(), "10.1.2.254");
    EXPECT_EQ(m_edit->IpSection1(), 10);

    // Three places per section: "10 ", "1  ", "2  ", with section 4 left blank.
    m_edit->SetText("10 1  2"); // section 4 empty
    m_edit->SetSelStart(12);
    // "999" is above 255, so section 4 becomes "0  " and the caret returns to its start at 12.
    QTest::keyClicks(m_edit, QStringLiteral("999"));
    EXPECT_EQ(m_edit->EditText(), "10 .1  .2  .0  ");
    EXPECT_EQ(m_edit->SelStart(), 12);
}

TEST_F(TarnIPEditTest, RefusedKeysChangeNothing)
{
    m_edit->SetIPValue("192.168.1.10");
    m_edit->SetSelStart(4);
    const QString before = shown();
    // The caret at 4 is a section start, so the dot is refused like the letters and the blank.
    QTest::keyClicks(m_edit, QStringLiteral("ab ."));
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(m_edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(m_edit->SelStart(), 4);
}

TEST_F(TarnIPEditTest, InputMethodTextGoesThroughTheKeyFilter)
{
    m_edit->SetIPValue("0.0.0.0");
    m_edit->SetSelStart(0);
    std::string seen;
    m_edit->model().OnKeyPress = [&](char& key) { seen += key; };
    // A preedit string with no commit string types nothing.
    QInputMethodEvent composing(QStringLiteral("1"), {});
    QCoreApplication::sendEvent(m_edit, &composing);
    EXPECT_EQ(m_edit->EditText(), "0  .0  .0  .0  ") << "text still being composed is not typed";
    QInputMethodEvent committed;
    // Trace: "1" at 0, "9" at 1, the dot jumps to 4, then "3" goes to 4 and the caret ends at 5.
    // Only the four accepted characters reach the handler.
    committed.setCommitString(QString::fromUtf8("1a9.\xEF\xBC\x92 3"));
    QCoreApplication::sendEvent(m_edit, &committed);
    // Each committed character counts as typed: "a", the full-width "2" and the blank are refused.
    EXPECT_EQ(m_edit->EditText(), "19 .3  .0  .0  ");
    EXPECT_EQ(shown(), QStringLiteral("19 .3  .0  .0  "));
    EXPECT_EQ(m_edit->SelStart(), 5);
    EXPECT_EQ(seen, "19.3");
}

TEST_F(TarnIPEditTest, PastedTextIsTakenAsItStands)
{
    m_edit->SetIPValue("10.0.0.1");
    m_edit->SetSelStart(4);
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\xE4\xB8\x80"));
    // The pasted character replaces the selected "0" at 4 in the shown text, yet GetIPValue still
    // reads 10.0.0.1.
    m_edit->paste(); // as the context menu does
    const QString pasted = QString::fromUtf8("10 .\xE4\xB8\x80  .0  .1  ");
    EXPECT_EQ(shown(), pasted);
    EXPECT_EQ(m_edit->GetIPValue(), "10.0.0.1");
    QTest::keyClick(m_edit, Qt::Key_Home);
    EXPECT_EQ(shown(), pasted) << "the next key shows the same text";
    // Only the first 15 characters are kept in EditText.
    m_edit->setText(QStringLiteral("1.2.3.4.5.6.7.8.9")); // an edit beyond the keys
    EXPECT_EQ(m_edit->EditText(), "1.2.3.4.5.6.7.8");
}

TEST_F(TarnIPEditTest, BackspaceAndDelete)
{
    m_edit->SetIPValue("192.168.1.10");
    m_edit->SetSelStart(4);
    // Backspace at 4 skips the dot at 3 and blanks place 2, so "192" becomes "19 " and the caret
    // moves to 2.
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    EXPECT_EQ(shown(), QStringLiteral("19 .168.1  .10 "));
    EXPECT_EQ(m_edit->SelStart(), 2);
    // Place 2 is already blank, so Delete changes nothing.
    QTest::keyClick(m_edit, Qt::Key_Delete);
    EXPECT_EQ(shown(), QStringLiteral("19 .168.1  .10 "));
    QTest::keyClick(m_edit, Qt::Key_Home);
    // Delete at 0 blanks the "1", and section 1 reads as 9.
    QTest::keyClick(m_edit, Qt::Key_Delete);
    EXPECT_EQ(shown(), QStringLiteral(" 9 .168.1  .10 "));
    EXPECT_EQ(m_edit->GetIPValue(), "9.168.1.10");
}

TEST_F(TarnIPEditTest, ClickPutsTheCaretOnADigit)
{
    m_edit->SetIPValue("192.168.1.10");
    const int y = m_edit->height() / 2;
    int x = 0;
    // Scans for the first pixel where the line edit puts the cursor at 12 or later, which is the
    // start of section 4.
    while (x < m_edit->width() && m_edit->cursorPositionAt(QPoint(x, y)) < 12)
        ++x;
    ASSERT_LT(x, m_edit->width());
    m_edit->SetSelStart(0);
    // Clicking one pixel further in lands the caret on the digit at 12.
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, QPoint(x + 1, y));
    EXPECT_EQ(m_edit->SelStart(), 12);
    EXPECT_EQ(m_edit->selectedText().size(), 1);
}

TEST_F(TarnIPEditTest, TextPropertyAndKeyPressEvent)
{
    m_edit->SetText("1270  0  1");
    EXPECT_EQ(m_edit->EditText(), "127.0  .0  .1  ");
    EXPECT_EQ(m_edit->Text(), "1270  0  1");
    std::string seen;
    m_edit->model().OnKeyPress = [&](char& key) { seen += key; };
    m_edit->SetSelStart(0);
    // "x" is refused before the handler is called; "1" and Return reach it.
    QTest::keyClicks(m_edit, QStringLiteral("x1"));
    QTest::keyClick(m_edit, Qt::Key_Return);
    EXPECT_EQ(seen, "1\r");
}

} // namespace
