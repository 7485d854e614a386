// TTarnEdit on the offscreen platform: the own Enabled flag, the OnlyNumber filter, the key-press
// event and the drag handle hooks.
#include "controls/qt/TarnEdit.h"

#include <QTest>

#include <gtest/gtest.h>

namespace
{

// There are two edits in one window so the focus can be parked on m_other, which shows whether a
// click on m_edit takes it.
class TarnEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(300, 100);
        m_edit = new TTarnEdit(&m_window);
        m_edit->setGeometry(10, 10, 156, 20);
        m_other = new TTarnEdit(&m_window);
        m_other->setGeometry(10, 40, 156, 20);
        // Every character the edit reports is appended, so the tests can check what reached the
        // handler and in what order.
        m_edit->OnKeyPress = [this](TTarnEdit*, char& key) { m_events += key == 0 ? '0' : key; };
        m_window.show();
        // Key and mouse events reach the widgets only once the window is exposed, so every test
        // starts from there.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    QWidget m_window;
    TTarnEdit* m_edit = nullptr;
    TTarnEdit* m_other = nullptr;
    std::string m_events; // dropped characters recorded as '0'
};

TEST_F(TarnEditTest, EnabledOnBehavesAsAPlainEdit)
{
    EXPECT_TRUE(m_edit->Enabled());
    m_edit->setFocus();
    // With Enabled on, every typed character, including the blank, is inserted and reported
    // unchanged.
    QTest::keyClicks(m_edit, QStringLiteral("sa 1"));
    EXPECT_EQ(m_edit->Text(), "sa 1");
    EXPECT_EQ(m_events, "sa 1");
    m_other->setFocus();
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
    EXPECT_TRUE(m_edit->hasFocus());
}

TEST_F(TarnEditTest, EnabledOffBlocksInputWithoutGreying)
{
    m_edit->SetText("abc");
    // SetEnabled(false) uses the class's own flag: the checks below show the Qt widget stays
    // enabled and editable.
    m_edit->SetEnabled(false);
    EXPECT_TRUE(m_edit->isEnabled()) << "looks like an enabled edit";
    EXPECT_FALSE(m_edit->isReadOnly());

    m_edit->setCursorPosition(1);
    m_other->setFocus();
    // A click near the right end would normally move the cursor to the end of "abc".
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, QPoint(m_edit->width() - 5, 10));
    EXPECT_EQ(m_edit->cursorPosition(), 1) << "a left click does nothing";
    EXPECT_TRUE(m_other->hasFocus()) << "nor does it take the focus";
    QTest::mouseDClick(m_edit, Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
    EXPECT_FALSE(m_edit->hasSelectedText()) << "a double click selects nothing";
    // A drag is a left press that goes on moving: it selects nothing either.
    const QPoint from(2, 10), to(m_edit->width() - 5, 10);
    QMouseEvent press(QEvent::MouseButtonPress, from, m_edit->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, m_edit->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, m_edit->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // The events are sent straight to the edit in press, move, release order, so no real mouse is
    // involved.
    for (QMouseEvent* event : {&press, &move, &release})
        QCoreApplication::sendEvent(m_edit, event);
    EXPECT_FALSE(m_edit->hasSelectedText()) << "a drag selects nothing";
    EXPECT_EQ(m_edit->cursorPosition(), 1);

    m_edit->setFocus();
    // The typed characters and the backspace are all blocked, and the handler is never called.
    QTest::keyClicks(m_edit, QStringLiteral("xy1"));
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit->Text(), "abc");
    EXPECT_EQ(m_events, "") << "no key-press event";

    // Keys without a character are not blocked.
    m_edit->setCursorPosition(0);
    // Delete carries no character, so it gets through: "abc" becomes "bc".
    QTest::keyClick(m_edit, Qt::Key_Delete);
    EXPECT_EQ(m_edit->Text(), "bc");

    // With the flag back on, typing works again: "d" at 2 gives "bcd".
    m_edit->SetEnabled(true);
    m_edit->setCursorPosition(2);
    QTest::keyClicks(m_edit, QStringLiteral("d"));
    EXPECT_EQ(m_edit->Text(), "bcd");
}

TEST_F(TarnEditTest, OnlyNumberFiltersTypedCharacters)
{
    // Only digits and "." are inserted. For "1a2. b5.." plus Return the text keeps "12.5..", while
    // the handler sees "a", the blank, "b" and Return as 0, giving "102.005..0".
    m_edit->OnlyNumber = true;
    m_edit->setFocus();
    QTest::keyClicks(m_edit, QStringLiteral("1a2. b5.."));
    QTest::keyClick(m_edit, Qt::Key_Return);
    EXPECT_EQ(m_edit->Text(), "12.5..");
    EXPECT_EQ(m_events, "102.005..0")
        << "the event is raised with the null character for dropped keys";
    // Backspace is not filtered by OnlyNumber.
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit->Text(), "12.5.");
    // Ctrl+V leaves the text as it was.
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_edit->Text(), "12.5.");
}

TEST_F(TarnEditTest, KeyPressHandlerCanReplaceOrDropACharacter)
{
    // A handler that writes 0 drops the key, and one that writes another character replaces it:
    // "xab" is inserted as "Ab".
    m_edit->OnKeyPress = [](TTarnEdit*, char& key) {
        if (key == 'x')
            key = 0;
        else if (key == 'a')
            key = 'A';
    };
    m_edit->setFocus();
    QTest::keyClicks(m_edit, QStringLiteral("xab"));
    EXPECT_EQ(m_edit->Text(), "Ab");
}

TEST_F(TarnEditTest, DragHandleHooks)
{
    // One hidden handle per owner, found by its name.
    const auto handles = m_window.findChildren<TTarnDragHand*>(QStringLiteral("TarnDragHandTool"));
    ASSERT_EQ(handles.size(), 1);
    EXPECT_FALSE(handles[0]->isVisible());
    // sharedDragHand returns the same handle found among the window's children.
    EXPECT_EQ(sharedDragHand(), handles[0]);

    TTarnEdit* moved = nullptr;
    m_edit->OnAfterMove = [&](TTarnEdit* sender) { moved = sender; };
    // The enter event attaches the edit to the handle only once CanDrag is set, as the two sends
    // show.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(m_edit, &enter);
    EXPECT_EQ(handles[0]->attachedControl(), nullptr) << "CanDrag off: nothing attached";
    m_edit->CanDrag = true;
    QCoreApplication::sendEvent(m_edit, &enter);
    EXPECT_EQ(handles[0]->attachedControl(), m_edit);
    // reportMoved calls the attached edit's OnAfterMove with that edit as sender.
    handles[0]->reportMoved();
    EXPECT_EQ(moved, m_edit);

    // The after-move message straight to a control without a handler does nothing.
    QEvent afterMove(TarnAfterMoveEvent);
    // sendEvent returns true, so the event counts as handled even without a handler.
    EXPECT_TRUE(QCoreApplication::sendEvent(m_other, &afterMove));

    m_edit->TableName = "t";
    m_edit->FieldName = "f";
    EXPECT_EQ(m_edit->TableName + m_edit->FieldName, "tf");
}

} // namespace
