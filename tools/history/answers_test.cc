/*
 * Checks the answers-file rules two ways. A parameterized table feeds texts straight to
 * FindAnswersMistake and compares the reported line and a fragment of its message. A fixture
 * writes real files into a per-test temporary folder to exercise CheckAnswersFile's reading and
 * DescribeAnswersMistake's "PATH:LINE: what" form.
 */
#include "history/answers.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace history {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// what is matched as a substring of the message, so a fragment such as "a comment" is enough.
struct Case {
  std::string name;
  std::string text;
  int line;  // of the mistake; 0 for a file boardwatch takes as meant
  std::string what;
};

// gtest calls this to print a failing parameter, so failures show the case name instead of raw
// bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Leading parts of the longer messages in answers.cc, enough for the substring match.
const std::string kAddressForm = "not an IPv4 address";
const std::string kPortForm = "not a port";

class AnswersCheckTest : public testing::TestWithParam<Case> {};

TEST_P(AnswersCheckTest, FindsTheFirstMistakeWithItsLine) {
  const Case& c = GetParam();
  const std::optional<AnswersMistake> mistake = FindAnswersMistake(c.text);
  if (c.line == 0) {
    // The streamed text is evaluated only when the expectation fails, that is, when a mistake
    // exists.
    EXPECT_FALSE(mistake) << mistake->line << ": " << mistake->what;
    return;
  }
  ASSERT_TRUE(mistake);
  EXPECT_EQ(mistake->line, c.line);
  EXPECT_NE(mistake->what.find(c.what), std::string::npos) << mistake->what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnswersCheckTest,
    testing::Values(
        // What boardwatch takes: defaults for empty or missing lines.
        Case{"AddressAndPort", "127.0.0.2\n8888\n", 0, ""},
        Case{"CrLf", "127.0.0.2\r\n8888\r\n", 0, ""},
        Case{"NoFinalLineEnd", "127.0.0.2\n8888", 0, ""}, Case{"Empty", "", 0, ""},
        Case{"DefaultAddress", "\n8888\n", 0, ""}, Case{"DefaultPort", "127.0.0.2\n\n", 0, ""},
        Case{"AddressOnly", "127.0.0.2", 0, ""}, Case{"Extremes", "0.0.0.0\n65535\n", 0, ""},
        Case{"Broadcast", "255.255.255.255\n1\n", 0, ""},
        Case{"PortWithLeadingZeros", "127.0.0.1\n0008888\n", 0, ""},
        Case{"PortOf255Characters", "127.0.0.1\n" + std::string(251, '0') + "8888\n", 0, ""},
        // The address.
        Case{"HostName", "localhost\n8888\n", 1, kAddressForm},
        Case{"PartAbove255", "127.0.1.300\n8888\n", 1, "part 4 of the address is above 255"},
        Case{"LongPart", "127.0.99999999999999999999.1\n", 1, "part 3 of the address is above"},
        Case{"LeadingZero", "127.0.010.1\n8888\n", 1, "part 3 of the address has a leading zero"},
        Case{"TrailingBlank", "127.0.0.1 \n8888\n", 1, "a blank in the address"},
        Case{"LeadingBlank", " 127.0.0.1\n8888\n", 1, "a blank in the address"},
        Case{"ThreeParts", "127.0.1\n8888\n", 1, kAddressForm},
        Case{"FiveParts", "127.0.0.1.1\n8888\n", 1, kAddressForm},
        Case{"EmptyPart", "127..0.1\n8888\n", 1, kAddressForm},
        Case{"FinalDot", "127.0.0.1.\n8888\n", 1, kAddressForm},
        Case{"Sign", "+127.0.0.1\n8888\n", 1, kAddressForm},
        Case{"Comment", "# the hall's board\n127.0.0.2\n8888\n", 1, "a comment"},
        Case{"CommentAsPort", "127.0.0.2\n#8888\n", 2, "a comment"},
        Case{"AddressAndPortOnOneLine", "127.0.0.1:8888\n", 1, kAddressForm},
        // The port.
        Case{"PortAbove65535", "127.0.0.1\n88888\n", 2, "the port is above 65535"},
        Case{"PortZero", "127.0.0.1\n0\n", 2, "port 0"},
        Case{"PortZeros", "127.0.0.1\n000\n", 2, "port 0"},
        Case{"PortBlank", "127.0.0.1\n8888 \n", 2, "a blank in the port"},
        Case{"PortSign", "127.0.0.1\n+8888\n", 2, kPortForm},
        Case{"PortHex", "127.0.0.1\n0x22B8\n", 2, kPortForm},
        Case{"PortOf256Characters", "127.0.0.1\n" + std::string(252, '0') + "8888\n", 2,
             "longer than 255 digits"},
        // The lines and bytes.
        Case{"ThirdLine", "127.0.0.1\n8888\nhall\n", 3, "a third line"},
        Case{"EmptyThirdLine", "127.0.0.1\n8888\n\n", 3, "a third line"},
        Case{"Nul",
             "127.0.0.1\n88\0"
             "88\n"s,
             2, "a NUL byte"},
        Case{"NulOnly", std::string(1, '\0'), 1, "a NUL byte"},
        Case{"LoneCr", "127.0.0.1\r8888\n", 1, "a CR without LF"},
        Case{"CrAtTheEnd", "127.0.0.1\n8888\r", 2, "a CR without LF"},
        Case{"Tab", "127.0.0.1\t\n8888\n", 1, "a control byte (0x09)"},
        Case{"CtrlZ", "127.0.0.1\n8888\x1a\n", 2, "a control byte (0x1a)"},
        Case{"Delete", "127.0.0.1\x7f\n", 1, "a control byte (0x7f)"},
        Case{"Of512Bytes", std::string(512, 'a'), 1, kAddressForm},
        Case{"Of513Bytes", std::string(513, 'a'), 1, "past 512 bytes"},
        Case{"TooLongOnLine2", "127.0.0.1\n" + std::string(600, '8'), 2, "past 512 bytes"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

class AnswersFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Named after the test, so each test has its own folder; removing it first clears anything an
    // earlier run left there.
    folder_ = fs::temp_directory_path() / ("boardwatch-answers-" + std::string(info->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / "hall.answers").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Binary mode keeps "\r\n" byte for byte on Windows.
  void Write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

  fs::path folder_;
  std::string path_;
};

TEST_F(AnswersFileTest, ValidFileHasNoMistake) {
  Write("127.0.0.2\r\n8888\r\n");
  const std::optional<AnswersMistake> mistake = CheckAnswersFile(path_);
  EXPECT_FALSE(mistake) << mistake->what;
}

TEST_F(AnswersFileTest, MistakeNamesFileAndLine) {
  Write("127.0.0.2\n88888\n");
  const std::optional<AnswersMistake> mistake = CheckAnswersFile(path_);
  ASSERT_TRUE(mistake);
  EXPECT_EQ(DescribeAnswersMistake(path_, *mistake), path_ + ":2: the port is above 65535");
}

// Only the first 513 bytes are read, however large the file.
TEST_F(AnswersFileTest, LargeFileIsTooLong) {
  Write("127.0.0.2\n" + std::string(1 << 20, '8'));
  const std::optional<AnswersMistake> mistake = CheckAnswersFile(path_);
  ASSERT_TRUE(mistake);
  EXPECT_EQ(mistake->line, 2);
  EXPECT_NE(mistake->what.find("past 512 bytes"), std::string::npos) << mistake->what;
}

TEST_F(AnswersFileTest, MissingFileCannotBeRead) {
  const std::optional<AnswersMistake> mistake = CheckAnswersFile(path_);
  ASSERT_TRUE(mistake);
  EXPECT_EQ(DescribeAnswersMistake(path_, *mistake),
            path_ + ": cannot read: No such file or directory");
}

}  // namespace
}  // namespace history
