// The main window's instruction text as designed, checked once here for both windows: the window
// tests compare what they show with MainForm::instructionText().
#include <gtest/gtest.h>

#include "app/core/FormDesign.h"
#include "platform/CodePage.h"

namespace
{

struct Line {
    const char* text;
    size_t leadingBlanks;
    size_t trailingBlanks;
};

const Line DesignedLines[] = {
    {"----------------------------------------------------------------", 0, 0},
    {"数据库升级是一项特别重要的工作，务必按下面方法步骤操作！  ", 0, 2},
    {"升级方法及步骤           ", 0, 11},
    {"    1.升级前请先断开与客户端的连接(以确保数据错误或丢失);", 4, 0},
    {"    2.请确保vorneljxcsj.exe和Data1.cab  在Sql2000server数据库服", 4, 0},
    {"      务器上同一目录 。", 6, 0},
    {"    3.运行vorneljxcsj.exe 点[升级]按钮后程式会按左边提示顺序进行", 4, 0},
    {"      数据库升级操作。", 6, 0},
    {"    4.在升级过程中出现错误提示请与开发人员联系,否则请强制还原数", 4, 0},
    {"      据库。", 6, 0},
    {"    5.升级完成后请作好升级记录并把升级程式备份下来。", 4, 0},
    {"", 0, 0},
    {"升级可能需求很长时间，请耐心等待！", 0, 0},
};

std::vector<std::string> splitAtCarriageReturns(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\r')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

} // namespace

TEST(FormDesign, InstructionTextIsThirteenLinesJoinedByCarriageReturnsBlanksIncluded)
{
    const std::string text = MainForm::instructionText();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "no line feed between the lines";
    const std::vector<std::string> lines = splitAtCarriageReturns(text);
    ASSERT_EQ(lines.size(), std::size(DesignedLines));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        const Line& want = DesignedLines[i];
        EXPECT_EQ(lines[i], want.text);
        // The blanks counted apart from the text, so that a blank lost from both still shows.
        const std::string& line = lines[i];
        const size_t first = line.find_first_not_of(' ');
        const size_t last = line.find_last_not_of(' ');
        EXPECT_EQ(first == std::string::npos ? 0 : first, want.leadingBlanks);
        EXPECT_EQ(last == std::string::npos ? 0 : line.size() - 1 - last, want.trailingBlanks);
    }
    EXPECT_EQ(lines[0], std::string(64, '-'));
    // Every character has its GB2312 form, as the text is bytes on the operators' systems.
    EXPECT_EQ(platform::utf8(platform::ansi(text)), text);
}
