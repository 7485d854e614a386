// The connection dialog on the offscreen platform: layout, filling from the registry file and the
// local host, validation, the connection string, and connecting to the stand-in server.
#include "app/qt/UnitDBConnect.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/qt/QtUi.h"
#include "controls/core/TarnEncrypt.h"
#include "controls/qt/TarnEdit.h"
#include "controls/qt/TarnIPEdit.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/support/FakeUi.h"
#include "tests/support/SilentListener.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UiPulse.h"

namespace
{

// writeRegistry prepends this REGEDIT4 header and key line, so each case supplies only its value
// lines.
const std::string KeyHeader =
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n";

// --- the connection string ----------------------------------------------------------------------

TEST(ConnectionString, PiecesInOrder)
{
    // Pieces come in this order: password, persist flag, user, catalog and data source, then a
    // fixed tail that is the same for every call.
    EXPECT_EQ(
        buildConnectionString("Secret1", "sa", "shop", "SERVER1"),
        "Provider=SQLOLEDB.1;Password=Secret1;Persist Security Info=True;User ID=sa;Initial "
        "Catalog=shop;"
        "Data Source=SERVER1;Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
        "Workstation ID=TARN;Use Encryption for Data=False;Tag with column collation when "
        "possible=False");
    const std::string empty = buildConnectionString("", "sa", "shop", "127.0.0.1");
    // An empty password leaves nothing between "Password=" and its semicolon.
    EXPECT_NE(empty.find("Password=;Persist Security Info=True;"), std::string::npos);
    // Chinese texts go in as their ANSI bytes, unchanged.
    const std::string chinese =
        buildConnectionString(platform::ansi("密码"), "sa", platform::ansi("总店"), "s");
    EXPECT_NE(chinese.find("Password=" + platform::ansi("密码") + ";"), std::string::npos);
    EXPECT_NE(chinese.find("Initial Catalog=" + platform::ansi("总店") + ";"), std::string::npos);
}

TEST(ConnectionString, TextsThatWouldChangeItsStructureAreQuoted)
{
    struct Case {
        const char* text;
        const char* value;
    };
    // Quoting as these cases show it. A value that starts with "=" or holds ";" goes inside double
    // quotes; an "=" later in the text needs none. A value holding a double quote but no single
    // quote goes inside single quotes. One holding a single quote goes inside double quotes. One
    // holding both, as in the last case, goes inside double quotes with its double quote doubled.
    const Case cases[] = {
        {"plain", "plain"},
        {"a=b", "a=b"},
        {"=ab", "\"=ab\""},
        {"pa;ss", "\"pa;ss\""},
        {"x;Data Source=evil", "\"x;Data Source=evil\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's", "\"it's\""},
        {"'\";", "\"'\"\";\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connectionStringValue(c.text), c.value) << c.text;
    // The quoting is applied inside buildConnectionString as well, so a ";" in the password cannot
    // end the piece early.
    EXPECT_NE(buildConnectionString("p;w", "sa", "db", "srv").find("Password=\"p;w\";Persist"),
              std::string::npos);
}

TEST(ConnectionString, TrimRemovesControlCharactersAndBlanks)
{
    // Control characters and blanks go from both ends, \x01 and \t included; blanks inside the
    // text stay.
    EXPECT_EQ(trimBoxText(" \t\r\n sa \x01"), "sa");
    EXPECT_EQ(trimBoxText("   "), "");
    EXPECT_EQ(trimBoxText("a b"), "a b");
    const std::string gbk = platform::ansi("用户");
    // ANSI bytes of Chinese text are above 0x7F and are not taken for blanks.
    EXPECT_EQ(trimBoxText(" " + gbk + " "), gbk);
}

// --- the dialog ---------------------------------------------------------------------------------

class DBConnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points to a file that does not exist until writeRegistry writes it, which gives the
        // absent-registry case by default.
        setenv("JXCSJ_REGISTRY_FILE", m_folder.file("registry.reg").c_str(), 1);
        // Removed so that a value from the outer environment cannot reach the code under test.
        unsetenv("JXCSJ_PASSWORD_KEY");
        DM = new TDM;
        // Any test that expects no successful connection checks that this marker survives.
        DBName = "unchanged";
    }
    void TearDown() override
    {
        delete DM;
        DM = nullptr;
        unsetenv("JXCSJ_REGISTRY_FILE");
    }

    void writeRegistry(const std::string& values)
    {
        m_folder.write("registry.reg", KeyHeader + values);
    }

    // Runs ShowDBConnect; the action gets the open dialog from the modal loop. A dialog still open
    // after the action is cancelled so that the test goes on.
    bool runDialog(const std::function<void(TFrmDBConnect&)>& action)
    {
        bool ran = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TFrmDBConnect*>(QApplication::activeModalWidget());
            // The ran flag keeps later ticks, for instance under a message box opened by the
            // action, from running the action again.
            if (!dialog || ran)
                return;
            ran = true;
            // Stopped before the action, which may open nested modal loops in which this timer
            // would otherwise keep firing.
            timer.stop();
            EXPECT_EQ(dialog, FrmDBConnect);
            action(*dialog);
            // FrmDBConnect is read again, since the action may already have ended the dialog.
            if (FrmDBConnect && FrmDBConnect->isVisible())
                FrmDBConnect->BtnCancel->click();
        });
        timer.start();
        const bool result = ShowDBConnect();
        EXPECT_TRUE(ran);
        EXPECT_EQ(FrmDBConnect, nullptr) << "the dialog is destroyed";
        return result;
    }

    // Text() is passed through platform::utf8 so that expected values can be written as UTF-8
    // literals.
    static std::string text(TTarnEdit* edit) { return platform::utf8(edit->Text()); }

    testsupport::TempFolder m_folder;
    testsupport::FakeUi m_ui;
};

TEST_F(DBConnectTest, LayoutTextsAndTabOrder)
{
    runDialog([](TFrmDBConnect& d) {
        EXPECT_EQ(d.size(), QSize(323, 206));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("数据库连接"));
        EXPECT_EQ(d.font().pixelSize(), 12);
        struct Place {
            const char* name;
            QRect geometry;
        };
        // Geometries are relative to the dialog, each given as x, y, width and height.
        const Place places[] = {
            {"Shape1", {21, 13, 281, 143}},      {"Label1", {48, 29, 60, 12}},
            {"Label4", {40, 54, 72, 12}},        {"Label2", {48, 79, 60, 12}},
            {"Label3", {48, 105, 60, 12}},       {"Label5", {48, 130, 60, 12}},
            {"EdtComputer", {125, 24, 156, 20}}, {"EdtIP", {125, 49, 156, 21}},
            {"EdtUser", {125, 75, 156, 20}},     {"EdtPass", {125, 100, 156, 20}},
            {"EdtDBName", {125, 125, 156, 20}},  {"BtnOK", {163, 170, 69, 25}},
            {"BtnCancel", {232, 170, 68, 25}},
        };
        for (const auto& p : places) {
            auto* child = d.findChild<QWidget*>(QString::fromLatin1(p.name));
            ASSERT_NE(child, nullptr) << p.name;
            EXPECT_EQ(child->geometry(), p.geometry) << p.name;
        }
        const std::pair<QLabel*, const char*> captions[] = {
            {d.Label1, "计算机名称"}, {d.Label4, "计算机IP地址"}, {d.Label2, "数据库用户"},
            {d.Label3, "数据库密码"}, {d.Label5, "数据库套帐"},
        };
        for (const auto& [label, caption] : captions)
            EXPECT_EQ(label->text(), QString::fromUtf8(caption));
        EXPECT_EQ(d.BtnOK->text(), QString::fromUtf8("确定(&O)"));
        EXPECT_EQ(d.BtnCancel->text(), QString::fromUtf8("取消(&X)"));
        // With neither button default nor auto-default, Return in a box has no button to press,
        // which the key checks below rely on.
        EXPECT_FALSE(d.BtnOK->isDefault() || d.BtnOK->autoDefault());
        EXPECT_FALSE(d.BtnCancel->isDefault() || d.BtnCancel->autoDefault());
        EXPECT_EQ(d.EdtPass->echoMode(), QLineEdit::Password);
        // One "*" for every character, not the toolkit's round dot.
        const QString password = d.EdtPass->text();
        // Three characters give three asterisks. The earlier text is restored afterwards, so later
        // checks see the dialog as it was filled.
        d.EdtPass->setText(QStringLiteral("pw1"));
        EXPECT_EQ(d.EdtPass->displayText(), QStringLiteral("***"));
        d.EdtPass->setText(password);
        EXPECT_EQ(d.Shape1->grab().toImage().pixelColor(0, 0), QColor(128, 128, 64));
        // The form's address settings; showing sets only the address, not the section cache.
        EXPECT_EQ(d.EdtIP->maxLength(), 15);
        // The accessor names differ in case as declared, and the sections read 127, 0, 0, 1.
        EXPECT_EQ(std::vector<int>({d.EdtIP->IpSection1(), d.EdtIP->IPSection2(),
                                    d.EdtIP->IpSection3(), d.EdtIP->IPSection4()}),
                  std::vector<int>({127, 0, 0, 1}));
        for (TTarnEdit* edit : {d.EdtComputer, d.EdtUser, d.EdtPass, d.EdtDBName})
            EXPECT_TRUE(edit->Enabled() && !edit->OnlyNumber && !edit->CanDrag);

        const QWidget* order[] = {d.EdtComputer, d.EdtUser, d.EdtPass,  d.EdtDBName,
                                  d.EdtIP,       d.BtnOK,   d.BtnCancel};
        // Follows the focus chain, skipping widgets that take no Tab focus or are hidden.
        auto nextTabStop = [](const QWidget* w) {
            QWidget* next = w->nextInFocusChain();
            while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible())
                next = next->nextInFocusChain();
            return next;
        };
        // Checks each neighbouring pair only; whether focus wraps from BtnCancel back to the start
        // is not tested.
        for (size_t i = 0; i + 1 < std::size(order); ++i)
            EXPECT_EQ(nextTabStop(order[i]), order[i + 1]) << order[i]->objectName().toStdString();

        // Enter and Esc do nothing: neither button is the default or the cancel button.
        QTest::keyClick(&d, Qt::Key_Escape);
        QTest::keyClick(d.EdtUser, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
    });
}

TEST_F(DBConnectTest, CentredOnTheMainWindow)
{
    QWidget main;
    main.setObjectName(QStringLiteral("FrmMain"));
    // Away from the screen's centre, so a dialog centred on the screen instead of on this window
    // fails the check.
    main.setGeometry(300, 250, 600, 400); // away from the screen's centre
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    runDialog([&](TFrmDBConnect& d) {
        const QPoint offset = d.geometry().center() - main.geometry().center();
        // Two pixels of slack allow for rounding when the odd width of 323 is halved.
        EXPECT_LE(std::abs(offset.x()), 2);
        EXPECT_LE(std::abs(offset.y()), 2);
    });
}

TEST_F(DBConnectTest, RegistryFileAbsent)
{
    runDialog([](TFrmDBConnect& d) {
        // With no registry file the user defaults to "sa", the password and database stay empty,
        // and computer name and address come from the local host.
        EXPECT_EQ(text(d.EdtUser), "sa");
        EXPECT_EQ(text(d.EdtPass), "");
        EXPECT_EQ(text(d.EdtDBName), "");
        EXPECT_EQ(d.EdtComputer->Text(), GetLocalComputerName());
        // The expected address text is built through the same model, so the padding of its
        // sections matches.
        TTarnIPEditModel expected;
        expected.SetIPValue(GetLocalIP());
        EXPECT_EQ(d.EdtIP->EditText(), expected.EditText());
    });
    // No UI call at all means that no error box was shown.
    EXPECT_TRUE(m_ui.calls.empty());
}

TEST_F(DBConnectTest, RegistryValuesFillTheBoxes)
{
    struct Case {
        const char* name;
        std::string values;
        const char* user;
        const char* password;
        const char* database;
    };
    // Each stored password is encrypted with the same key string that the dialog decrypts with;
    // the Chinese password is encrypted from its ANSI bytes.
    const std::string storedChinese = encryptPassword(platform::ansi("密码12"), "318264");
    // The first case shows that a file without Login leaves the user box empty, unlike an absent
    // file, which gives "sa".
    const Case cases[] = {
        {"without Login", "\"Database\"=\"shop\"\r\n", "", "", "shop"},
        {"all three",
         "\"Login\"=\"admin\"\r\n\"Password\"=\"" + encryptPassword("Secret1", "318264") +
             "\"\r\n\"Database\"=\"shop\"\r\n",
         "admin", "Secret1", "shop"},
        {"Chinese",
         "\"Login\"=\"" + platform::ansi("管理员") + "\"\r\n\"Password\"=\"" + storedChinese +
             "\"\r\n\"Database\"=\"" + platform::ansi("总店") + "\"\r\n",
         "管理员", "密码12", "总店"},
        {"empty stored password", "\"Login\"=\"sa\"\r\n\"Password\"=\"\"\r\n", "sa", "", ""},
    };
    for (const auto& c : cases) {
        writeRegistry(c.values);
        runDialog([&](TFrmDBConnect& d) {
            EXPECT_EQ(text(d.EdtUser), c.user) << c.name;
            EXPECT_EQ(text(d.EdtPass), c.password) << c.name;
            EXPECT_EQ(text(d.EdtDBName), c.database) << c.name;
            EXPECT_EQ(d.EdtComputer->Text(), GetLocalComputerName()) << c.name;
        });
        EXPECT_TRUE(m_ui.calls.empty()) << c.name;
    }
}

// A stored password of a type that is no text is reported and left out; the database name after
// it and the computer's values are still filled in.
TEST_F(DBConnectTest, APasswordOfTheWrongTypeIsReportedAndTheOtherValuesStillFilledIn)
{
    // Three kinds of value that are not strings; each leads to the same single error box, and
    // Database, which follows the password, is still read.
    for (const char* password : {"dword:00000001", "hex:01,02", "hex(7):61,00,00,00"}) {
        writeRegistry(std::string("\"Login\"=\"admin\"\r\n\"Password\"=") + password +
                      "\r\n\"Database\"=\"shop\"\r\n");
        m_ui.calls.clear();
        runDialog([&](TFrmDBConnect& d) {
            EXPECT_EQ(text(d.EdtUser), "admin") << password;
            EXPECT_EQ(text(d.EdtPass), "") << password;
            EXPECT_EQ(text(d.EdtDBName), "shop") << password;
            EXPECT_EQ(d.EdtComputer->Text(), GetLocalComputerName()) << password;
        });
        EXPECT_EQ(m_ui.textsUtf8("errorBox"),
                  std::vector<std::string>{"Invalid data type for 'Password'"})
            << password;
    }
}

TEST_F(DBConnectTest, FailureWhileFillingShowsItsMessageAndTheDialogStillOpens)
{
    struct Case {
        const char* name;
        std::string values;
        const char* message;
        const char* user;
        const char* password;
    };
    // Values are read Login, Password, Database, and a failure ends the filling. Boxes already
    // filled keep their values, and a failure on Login leaves the defaults "sa" and empty.
    const Case cases[] = {
        {"DWORD Login", "\"Login\"=dword:00000001\r\n\"Database\"=\"shop\"\r\n",
         "Invalid data type for 'Login'", "sa", ""},
        {"DWORD Database",
         "\"Login\"=\"admin\"\r\n\"Password\"=\"" + encryptPassword("pw", "318264") +
             "\"\r\n\"Database\"=dword:00000001\r\n",
         "Invalid data type for 'Database'", "admin", "pw"},
        {"damaged password",
         "\"Login\"=\"admin\"\r\n\"Password\"=\"abc def\"\r\n\"Database\"=\"shop\"\r\n",
         "错误的数据: Error converting from Base64 - invalid character", "admin", ""},
        {"short password", "\"Login\"=\"admin\"\r\n\"Password\"=\"abc\"\r\n",
         "错误的数据: 加密串错误，提供了错误的加密数据！", "admin", ""},
    };
    for (const auto& c : cases) {
        writeRegistry(c.values);
        m_ui.calls.clear();
        runDialog([&](TFrmDBConnect& d) {
            EXPECT_EQ(text(d.EdtUser), c.user) << c.name;
            EXPECT_EQ(text(d.EdtPass), c.password) << c.name;
            EXPECT_EQ(text(d.EdtDBName), "") << c.name;
            // After a failure the computer name is not filled, and the address box keeps its form
            // default.
            EXPECT_EQ(text(d.EdtComputer), "")
                << c.name << ": filling ended before the computer name";
            // The form default is shown padded: every section after the first takes three places,
            // filled out with blanks.
            EXPECT_EQ(d.EdtIP->EditText(), "127.0  .0  .1  ") << c.name;
        });
        EXPECT_EQ(m_ui.textsUtf8("errorBox"), std::vector<std::string>{c.message}) << c.name;
    }
}

// A registry file that is there but cannot be read: the error box says which file and why, the
// dialog opens as after any failure while filling, and OK still gives the database box's notice.
TEST_F(DBConnectTest, UnreadableRegistryFileIsNamedBeforeTheDatabaseNotice)
{
    const std::string file = m_folder.file("registry.reg");
    // Three kinds of file that exists but cannot be read, each with the reason the error box must
    // give.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } rows[] = {
        {"empty", [&] { m_folder.write("registry.reg", ""); }, "文件为空"},
        {"only zero bytes", [&] { m_folder.write("registry.reg", std::string(512, '\0')); },
         "文件只含零字节"},
        {"a folder", [&] { platform::ForceDirectories(file); }, "这是一个目录，不是文件"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes whatever the previous row left behind, a file or a folder, before this row makes
        // its own.
        platform::deleteTree(file);
        row.make();
        m_ui.calls.clear();
        runDialog([&](TFrmDBConnect& d) {
            EXPECT_EQ(text(d.EdtUser), "sa");
            EXPECT_EQ(text(d.EdtDBName), "");
            d.BtnOK->click();
        });
        // Exactly two calls: the error box from the filling, then the notice from OK with an empty
        // database box.
        ASSERT_EQ(m_ui.calls.size(), 2u);
        EXPECT_EQ(m_ui.calls[0].kind, "errorBox");
        // rfind with position 0 tests for a prefix: the message must start with the file name and
        // reason, and text after them is not checked.
        EXPECT_EQ(platform::utf8(m_ui.calls[0].text)
                      .rfind("无法读取注册表文件 " + file + "：" + row.reason, 0),
                  0u)
            << platform::utf8(m_ui.calls[0].text);
        EXPECT_EQ(m_ui.calls[1].kind, "messageBox");
        EXPECT_EQ(platform::utf8(m_ui.calls[1].text), "数据库套帐不能为空！");
    }
}

TEST_F(DBConnectTest, WithRealBoxesTheFailureBoxComesBeforeTheDialog)
{
    writeRegistry("\"Login\"=dword:00000001\r\n");
    QtUiServices services;
    platform::UiServices* previous = platform::setUi(&services);
    QStringList seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << QStringLiteral("box: ") + box->text();
            ASSERT_NE(FrmDBConnect, nullptr);
            // While the box shows, the dialog has either no native window yet or one that is not
            // visible.
            const QWindow* window = FrmDBConnect->windowHandle();
            EXPECT_TRUE(window == nullptr || !window->isVisible())
                << "the dialog opens after the box";
            box->accept();
        } else if (auto* dialog = qobject_cast<TFrmDBConnect*>(modal)) {
            seen << QStringLiteral("dialog: ") + dialog->EdtUser->text();
            dialog->BtnCancel->click();
        }
    });
    timer.start();
    EXPECT_FALSE(ShowDBConnect());
    platform::setUi(previous);
    // The box comes first, then the dialog, whose user box holds the default "sa" because Login
    // failed.
    EXPECT_EQ(seen, QStringList({QStringLiteral("box: Invalid data type for 'Login'"),
                                 QStringLiteral("dialog: sa")}));
}

TEST_F(DBConnectTest, ValidationMessagesAndTheirOrder)
{
    // Preset so that the test can show that failed validation leaves the connection string as it
    // was.
    DM->ADOSqlServer.SetConnectionString("untouched");
    struct Case {
        const char* user;
        const char* database;
        const char* message;
    };
    // The user is checked before the database: with both empty, only the user notice comes. Blanks
    // count as empty after trimming.
    const Case cases[] = {
        {"", "", "数据库用户名不能为空！"},
        {"   ", "shop", "数据库用户名不能为空！"},
        {"sa", " \t", "数据库套帐不能为空！"},
    };
    const bool result = runDialog([&](TFrmDBConnect& d) {
        for (const auto& c : cases) {
            m_ui.calls.clear();
            d.EdtUser->SetText(c.user);
            d.EdtDBName->SetText(c.database);
            d.BtnOK->click();
            // A fatal failure here returns from the action only, so the remaining cases are
            // skipped and the dialog is then cancelled.
            ASSERT_EQ(m_ui.calls.size(), 1u) << "only one message";
            EXPECT_EQ(m_ui.calls[0].kind, "messageBox");
            EXPECT_EQ(platform::utf8(m_ui.calls[0].text), c.message);
            EXPECT_EQ(platform::utf8(m_ui.calls[0].caption), "提示信息");
            EXPECT_EQ(m_ui.calls[0].flags, platform::MB_ICONWARNING);
            EXPECT_TRUE(d.isVisible());
        }
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(DM->ADOSqlServer.ConnectionString(), "untouched");
    EXPECT_EQ(DBName, "unchanged");
}

TEST_F(DBConnectTest, ServerNameIsTheComputerNameElseTheAddress)
{
    struct Case {
        const char* computer;
        const char* address;
        const char* dataSource;
    };
    // Nothing listens on port 1 or on 127.0.0.2: each try fails at once.
    const Case cases[] = {
        {"127.0.0.1,1", "10.1.2.3", "Data Source=127.0.0.1,1;"},
        {"  ", "127.0.0.1", "Data Source=127.0.0.1;"},
        {"", "10.20.30.40", "Data Source=127.0.0.2;"},
    };
    runDialog([&](TFrmDBConnect& d) {
        for (const auto& c : cases) {
            d.EdtComputer->SetText(c.computer);
            d.EdtIP->SetIPValue(c.address);
            // Surrounding blanks in user, password and database must be trimmed before they reach
            // the string.
            d.EdtUser->SetText(" nobody ");
            d.EdtPass->SetText(" pw ");
            d.EdtDBName->SetText("db ");
            if (std::string(c.computer).empty()) {
                // Through the keys: the address typed into the entry is what is used.
                d.EdtIP->SetText("");
                // Clearing the box and putting the cursor at 0 lets the typed keys fill the
                // sections from the start.
                d.EdtIP->SetSelStart(0);
                QTest::keyClicks(d.EdtIP, QStringLiteral("127.0.0.2"));
            }
            m_ui.calls.clear();
            d.BtnOK->click();
            const std::string& s = DM->ADOSqlServer.ConnectionString();
            EXPECT_NE(s.find(c.dataSource), std::string::npos) << s;
            EXPECT_NE(
                s.find("Password=pw;Persist Security Info=True;User ID=nobody;Initial Catalog=db;"),
                std::string::npos);
            // Each failed try gives exactly one notice and leaves both the connection and
            // ConnectOK false.
            ASSERT_EQ(m_ui.calls.size(), 1u);
            EXPECT_EQ(platform::utf8(m_ui.calls[0].text), "数据库连接失败，无法升级数据库！");
            EXPECT_FALSE(DM->ADOSqlServer.Connected());
            EXPECT_FALSE(d.ConnectOK);
        }
    });
    EXPECT_EQ(DBName, "unchanged");
}

TEST_F(DBConnectTest, CloseBoxAndCancelReturnFalse)
{
    EXPECT_FALSE(runDialog([](TFrmDBConnect& d) { d.close(); }));
    EXPECT_FALSE(runDialog([](TFrmDBConnect& d) { d.BtnCancel->click(); }));
    EXPECT_EQ(DBName, "unchanged");
}

// --- against the stand-in server ----------------------------------------------------------------

class DBConnectStandinTest : public DBConnectTest
{
protected:
    void SetUp() override
    {
        DBConnectTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running at all.
        ASSERT_TRUE(testsupport::StandinServer::programBuilt());
        m_server = std::make_unique<testsupport::StandinServer>(
            std::vector<std::string>{"--database", "shop"});
        // The "host,port" form lets the data source name the listener's own port.
        m_dataSource = "127.0.0.1," + std::to_string(m_server->port());
    }
    void TearDown() override
    {
        if (DM)
            DM->ADOSqlServer.Close();
        m_server.reset();
        DBConnectTest::TearDown();
    }

    // Fills all four text boxes; the computer box is not blank, so the address box is never used.
    void fill(TFrmDBConnect& d, const char* password)
    {
        d.EdtComputer->SetText(m_dataSource);
        d.EdtUser->SetText(testsupport::StandinServer::User);
        d.EdtPass->SetText(password);
        d.EdtDBName->SetText("shop");
    }

    std::unique_ptr<testsupport::StandinServer> m_server;
    std::string m_dataSource;
};

TEST_F(DBConnectStandinTest, WrongPasswordKeepsTheDialogOpenThenTheRightOneConnects)
{
    const bool result = runDialog([&](TFrmDBConnect& d) {
        fill(d, "wrong");
        // A click takes the focus to 确定; after the notice it is in the password box.
        d.BtnOK->setFocus();
        d.BtnOK->click();
        EXPECT_EQ(d.focusWidget(), d.EdtPass);
        // Five is the length of "wrong"; the whole password is selected for retyping.
        EXPECT_EQ(d.EdtPass->selectionLength(), 5);
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.ConnectOK);
        EXPECT_FALSE(DM->ADOSqlServer.Connected());
        EXPECT_EQ(DBName, "unchanged");
        ASSERT_EQ(m_ui.calls.size(), 1u);
        EXPECT_EQ(platform::utf8(m_ui.calls[0].text), "数据库连接失败，无法升级数据库！");
        EXPECT_EQ(m_ui.calls[0].flags, platform::MB_ICONWARNING);

        fill(d, testsupport::StandinServer::Password);
        // Blanks around the database name are trimmed, so DBName ends as "shop".
        d.EdtDBName->SetText("  shop  ");
        d.BtnOK->click();
        EXPECT_FALSE(d.isVisible());
        // When the dialog is still open, opening the connection directly brings out the exception
        // text that the notice hides.
        if (d.isVisible()) {
            // Say why: the dialog itself shows only the fixed notice.
            try {
                DM->ADOSqlServer.Open();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(DBName, "shop");
    EXPECT_TRUE(DM->ADOSqlServer.Connected());
    // Still one call: the successful second try adds no message.
    EXPECT_EQ(m_ui.calls.size(), 1u);
}

TEST_F(DBConnectStandinTest, CancelAfterAFailedTryLeavesTheConnectionClosed)
{
    // Connected first, so that the failed try has something to close.
    DM->ADOSqlServer.SetConnectionString(m_server->oledbConnectionString("shop"));
    DM->ADOSqlServer.Open();
    ASSERT_TRUE(DM->ADOSqlServer.Connected());
    const bool result = runDialog([&](TFrmDBConnect& d) {
        fill(d, "wrong");
        d.BtnOK->click();
        d.BtnCancel->click();
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(DM->ADOSqlServer.Connected());
    EXPECT_EQ(DBName, "unchanged");
}

// A server that accepts and never answers, as during an upgrade run (the connection opens on a
// worker thread): OK gives up after the connection time-out and shows the failed-connection
// notice well within 20 s. Meanwhile the dialog keeps painting, its timers firing without a pause
// over 200 ms, and it takes no input; afterwards it is usable as after any failed try, and the
// right server connects.
TEST_F(DBConnectStandinTest, SilentServerEndsInTheNoticeAndTheDialogStaysUsable)
{
    const testsupport::SilentListener silent;
    const ServerWorkRunner previous = setServerWorkRunner(runServerWorkPainting);
    std::chrono::steady_clock::duration waited{};
    const bool result = runDialog([&](TFrmDBConnect& d) {
        fill(d, testsupport::StandinServer::Password);
        d.EdtComputer->SetText("127.0.0.1," + std::to_string(silent.port()));

        // The user-interface thread's pulse while the dialog waits, and what an impatient
        // operator does meanwhile.
        int paints = -1;
        struct PaintCounter : QObject {
            int* count = nullptr;
            bool eventFilter(QObject* /*watched*/, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && *count >= 0)
                    ++*count;
                return false;
            }
        } paintCounter;
        paintCounter.count = &paints;
        d.installEventFilter(&paintCounter);
        // On beat 3 the operator clicks Cancel, presses Alt+X and asks the window to close. The
        // dialog must ignore all three, and refusing the close request makes close() return false.
        testsupport::UiPulse pulse({}, [&](size_t beat) {
            if (beat != 3)
                return;
            QTest::mouseClick(d.BtnCancel, Qt::LeftButton);
            QTest::keyClick(&d, Qt::Key_X, Qt::AltModifier);
            EXPECT_FALSE(d.windowHandle()->close());
            paints = 0;
            d.update();
        });
        const auto start = std::chrono::steady_clock::now();
        d.BtnOK->click();
        waited = std::chrono::steady_clock::now() - start;
        pulse.stop();
        d.removeEventFilter(&paintCounter);

        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.ConnectOK);
        EXPECT_FALSE(DM->ADOSqlServer.Connected());
        EXPECT_EQ(DBName, "unchanged");
        ASSERT_EQ(m_ui.calls.size(), 1u);
        EXPECT_EQ(platform::utf8(m_ui.calls[0].text), "数据库连接失败，无法升级数据库！");
        // At least five beats must fire while OK waits, or the user-interface thread was blocked.
        ASSERT_GE(pulse.ticks(), 5u) << "no timer fired while the dialog waited";
        // Allows for how late a plain thread was at the same time, so a busy machine does not fail
        // the gap check.
        EXPECT_LT(pulse.longestGapMs(), 200 + pulse.lateMs())
            << "a plain thread was up to " << pulse.lateMs() << " ms late";
        EXPECT_GT(paints, 0) << "the dialog did not paint while it waited";

        fill(d, testsupport::StandinServer::Password);
        d.BtnOK->click();
        EXPECT_FALSE(d.isVisible());
    });
    setServerWorkRunner(previous);
    // The time is measured around the click alone, from pressing OK to the notice.
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_TRUE(result);
    EXPECT_EQ(DBName, "shop");
    EXPECT_TRUE(DM->ADOSqlServer.Connected());
    EXPECT_EQ(m_ui.calls.size(), 1u);
}

TEST_F(DBConnectStandinTest, StoredPasswordFromTheRegistryConnects)
{
    // Login, password and database come from the registry; only the computer box is set by hand,
    // to the listener's port.
    writeRegistry("\"Login\"=\"sa\"\r\n\"Password\"=\"" +
                  encryptPassword(testsupport::StandinServer::Password, "318264") +
                  "\"\r\n\"Database\"=\"shop\"\r\n");
    const bool result = runDialog([&](TFrmDBConnect& d) {
        d.EdtComputer->SetText(m_dataSource); // the stand-in listens on its own port
        d.BtnOK->click();
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(DBName, "shop");
    // No UI call: the stored password decrypted and connected without any box.
    EXPECT_TRUE(m_ui.calls.empty());
}

} // namespace
