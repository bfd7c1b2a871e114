/*
 * Table-driven checks of the portable board functions: name and answers checks, what list shows
 * for an answers file and a history tail, which files of the logs folder are a board's, the task's
 * XML and the list's layout. The task tests read values back through Element, which unescapes
 * entities the way an XML reader would, so they compare what schtasks would see. Their folders and
 * user hold &, <, > and " so that every escape is exercised. Checks of a mistake match only a part
 * or a prefix of its message, so the wording after it may change.
 */
#include "boards/boards.h"

#include <gtest/gtest.h>

namespace boards {
namespace {

TEST(BoardName, TakesLettersDigitsDashUnderscoreUpTo64AndNoDeviceName) {
  const struct {
    std::string name;
    bool good;
  } cases[] = {
      {"kitchen", true},
      {"Hall-2_east", true},
      {"x", true},
      {std::string(64, 'a'), true},
      {"COM0", true},  // only COM1-COM9 are devices
      {"LPT10", true},
      {"CONSOLE", true},
      {"nullify", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"two words", false},
      {"dot.ted", false},
      {"back\\slash", false},
      {"sl/ash", false},
      {"colon:", false},
      {"star*", false},
      {"k\xc3\xbc"
       "che",
       false},
      {"CON", false},
      {"nul", false},
      {"Com1", false},
      {"LPT9", false},
      {"aux", false},
      {"PRN", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> mistake = FindNameMistake(c.name);
    // A name is good exactly when no mistake comes back; value_or("") keeps the failure message
    // printable when the name was good.
    EXPECT_EQ(!mistake, c.good) << c.name << ": " << mistake.value_or("");
    if (mistake) {
      // Every refusal carries the whole rule text, so the user learns what a name may hold.
      EXPECT_NE(mistake->find(kNameRule), std::string::npos) << *mistake;
    }
  }
}

// The rule refuses the dot anyway; the device check alone must still see
// through an extension, since "con.txt" is the console too.
TEST(BoardName, DeviceNameWithExtensionIsRefusedAsDevice) {
  for (const std::string name : {"con.txt", "Com1.log", "lpt9.history"}) {
    const std::optional<std::string> mistake = FindNameMistake(name);
    // Only the word "device" is required, not which device was seen.
    ASSERT_TRUE(mistake) << name;
    EXPECT_NE(mistake->find("device"), std::string::npos) << *mistake;
  }
}

TEST(BoardAnswers, RefusesEmptyAndWrongAnswersNamingWhich) {
  const struct {
    std::string address;
    std::string port;
    std::string mistake;  // a part of the message; empty when good
  } cases[] = {
      {"127.0.0.20", "8888", ""},
      {"127.0.0.1", "1", ""},
      {"", "8888", "ADDRESS: empty"},
      {"127.0.0.1", "", "PORT: empty"},
      {"127.0.0.1\n8888", "8888", "ADDRESS: a line end"},
      {"127.0.0.1", "8888\n", "PORT: a line end"},
      {"localhost", "8888", "ADDRESS: not an IPv4 address"},
      {"127.0.0.256", "8888", "ADDRESS: part 4 of the address is above 255"},
      {"0127.0.0.1", "8888", "ADDRESS: part 1 of the address has a leading zero"},
      {"127.0.0.1", "0", "PORT: port 0"},
      {"127.0.0.1", "65536", "PORT: the port is above 65535"},
      {"127.0.0.1", " 8888", "PORT: a blank"},
      {"127.0.0.1\r", "8888", "ADDRESS: a CR"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> mistake = FindAnswersMistake(c.address, c.port);
    if (c.mistake.empty()) {
      // gtest evaluates the streamed *mistake only when the expectation fails, that is only when a
      // mistake is there.
      EXPECT_FALSE(mistake) << *mistake;
    } else {
      // ASSERT ends this test here, so an empty mistake is never dereferenced below.
      ASSERT_TRUE(mistake) << c.address << " " << c.port;
      // The expected text is "WHICH: reason", so the test fixes which answer was blamed and how
      // the reason begins.
      EXPECT_TRUE(mistake->starts_with(c.mistake)) << *mistake;
    }
  }
}

// An empty or missing line takes boardwatch's default: no port line gives 8888 and an empty
// address line gives 127.0.0.1. A port line that is not a number is reported as "FILE:LINE: ...".
TEST(BoardAnswers, ListShowsAnswersDefaultsOrTheFilesMistake) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {AnswersText("127.0.0.20", "9000"), "127.0.0.20:9000"},
      {"127.0.0.7\n", "127.0.0.7:8888"},
      {"\n1234\n", "127.0.0.1:1234"},
      {"", "127.0.0.1:8888"},
      {"127.0.0.7\nport\n", "k.answers:2: not a port"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DescribeAnswers("k.answers", c.text).starts_with(c.shown)) << c.text;
  }
}

TEST(BoardFiles, LogsAndHistoriesOfTheBoardOnly) {
  const struct {
    std::string file;
    bool belongs;
  } cases[] = {
      {"hall.log", true},
      {"hall.history", true},
      {"HALL.LOG", true},
      {"hall.log.1", true},
      {"hall.log.1000", true},
      {"hall.history.4", true},
      {"hall.history.state", true},
      {"hall.history.state.tmp", true},
      {"hall.log.", false},
      {"hall.log.x", false},
      {"hall.logs", false},
      {"hall-2.log", false},
      {"hall_2.history", false},
      {"hal.log", false},
      {"hall", false},
      {"hall.answers", false},
      {"other.log", false},
  };
  // Case is ignored and a rotated copy needs a numeric suffix, so "hall.log." and "hall.log.x" are
  // refused. Boards whose names only start with "hall" keep their own files.
  for (const auto& c : cases) EXPECT_EQ(IsLogOrHistoryFile("hall", c.file), c.belongs) << c.file;
}

// Fields in TaskSetup's order: name, program folder, data folder, user, at_boot, and an empty
// hook.
TaskSetup HallSetup(bool at_boot) {
  return {"hall",
          R"(C:\Users\A&B <x>\AppData\Local\Programs\boardwatch)",
          R"(C:\Users\A&B <x>\AppData\Local\boardwatch)",
          R"(PC\o"neil)",
          at_boot,
          ""};
}

// The text between <tag> and </tag>, unescaped as an XML reader would.
std::string Element(const std::string& xml, const std::string& tag) {
  // Only the first opening and the first closing tag are found, which is enough for tags that
  // occur once.
  const std::size_t start = xml.find("<" + tag + ">");
  const std::size_t end = xml.find("</" + tag + ">");
  // The "(no TAG)" result makes a failed comparison show which tag was missing.
  if (start == std::string::npos || end == std::string::npos) return "(no " + tag + ")";
  // The text starts after "<tag>", which is tag.size() + 2 characters; for "UserId" that is 6 + 2
  // = 8.
  std::string text = xml.substr(start + tag.size() + 2, end - start - tag.size() - 2);
  // &amp; comes last, so "&amp;lt;" turns into "&lt;" and not into "<".
  const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    // The search goes on one past the character just put in, so it is never read again as part of
    // an entity.
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + 1)) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

TEST(BoardTask, ActionRunsBoardwatchThroughTheRestartingFilter) {
  const std::string xml = TaskXml(HallSetup(false));
  // The command is the history filter, not boardwatch itself; boardwatch.exe comes after "--" at
  // the end of the arguments.
  EXPECT_EQ(Element(xml, "Command"),
            R"("C:\Users\A&B <x>\AppData\Local\Programs\boardwatch\boardwatch-history.exe")");
  EXPECT_EQ(Element(xml, "Arguments"),
            R"(--restart --rotate 100M,8 --rotate-history 10M,4 --answers )"
            R"("C:\Users\A&B <x>\AppData\Local\boardwatch\hall.answers" )"
            R"("C:\Users\A&B <x>\AppData\Local\boardwatch\logs\hall.log" )"
            R"("C:\Users\A&B <x>\AppData\Local\boardwatch\logs\hall.history" -- )"
            R"("C:\Users\A&B <x>\AppData\Local\Programs\boardwatch\boardwatch.exe")");
  EXPECT_EQ(Element(xml, "WorkingDirectory"), R"(C:\Users\A&B <x>\AppData\Local\boardwatch)");
  EXPECT_EQ(Element(xml, "UserId"), R"(PC\o"neil)");
  // Nothing unescaped is left: every < and > is a tag's, every & an entity's.
  for (const std::string raw : {"A&B", "<x>", "o\"neil"}) {
    // Any of these raw strings could only come from an unescaped copy.
    EXPECT_EQ(xml.find(raw), std::string::npos) << raw;
  }
}

TEST(BoardTask, HookGoesToTheFilterQuoted) {
  TaskSetup setup = HallSetup(false);
  setup.hook = R"(C:\Users\A&B <x>\notify me.cmd)";
  // The hook follows the answers file, comes before the log path, and is quoted because it holds a
  // blank.
  EXPECT_NE(Element(TaskXml(setup), "Arguments")
                .find(R"(--answers "C:\Users\A&B <x>\AppData\Local\boardwatch\hall.answers" )"
                      R"(--hook "C:\Users\A&B <x>\notify me.cmd" "C:\Users)"),
            std::string::npos);
}

TEST(BoardTask, AtLogonInTheSessionAtBootWithoutPassword) {
  const struct {
    bool at_boot;
    std::string trigger;
    std::string logon_type;
  } cases[] = {{false, "LogonTrigger", "InteractiveToken"}, {true, "BootTrigger", "S4U"}};
  for (const auto& c : cases) {
    const std::string xml = TaskXml(HallSetup(c.at_boot));
    EXPECT_NE(xml.find("<" + c.trigger + ">"), std::string::npos) << c.trigger;
    EXPECT_EQ(Element(xml, "LogonType"), c.logon_type);
    // Exactly one trigger is written: the other one must be absent.
    EXPECT_EQ(xml.find(c.at_boot ? "LogonTrigger" : "BootTrigger"), std::string::npos);
    // The declaration names UTF-16 although this string is UTF-8; main.cc converts it before
    // schtasks reads it.
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"));
    // The first LF found must directly follow the first CR LF, that is the first line end is CR
    // LF.
    EXPECT_EQ(xml.find("\n"), xml.find("\r\n") + 1) << "LF without CR";
  }
}

// Each event is shown as its word and details followed by " at " and its time. A log-gap line is
// skipped, an unfinished last line and the cut first line of a partial tail are ignored, and then
// the state file's line is used. The ESC byte is shown as '?'.
TEST(BoardList, LastEventSkipsGapsAndPartLinesThenTheStateFile) {
  const std::string state = "2026-12-12T21:00:00+01:00 switch-on\n";
  const struct {
    std::string tail;
    bool whole;
    std::string state;
    std::string shown;
  } cases[] = {
      {"2026-12-12T21:05:09+01:00 start 127.0.0.7:8888\n"
       "2026-12-12T21:05:10+01:00 board-lost 10039\n",
       true, "", "board-lost 10039 at 2026-12-12T21:05:10+01:00"},
      {"2026-12-12T21:05:09+01:00 switch-off\n"
       "2026-12-12T21:06:00+01:00 log-gap bytes=10 since=2026-12-12T21:05:30+01:00\n",
       true, "", "switch-off at 2026-12-12T21:05:09+01:00"},
      // An unfinished last line and a cut first line are not events.
      {"9+01:00 motion-seen\n2026-12-12T21:05:09+01:00 stopp", false, state,
       "switch-on at 2026-12-12T21:00:00+01:00"},
      {"2026-12-12T21:05:09+01:00 motion-seen\n", true, state,
       "motion-seen at 2026-12-12T21:05:09+01:00"},
      {"", true, state, "switch-on at 2026-12-12T21:00:00+01:00"},
      {"", true, "", "no events yet"},
      {"2026-12-12T21:05:09+01:00 start \x1b[2J\n", true, "",
       "start ?[2J at 2026-12-12T21:05:09+01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeLastEvent(c.tail, c.whole, c.state), c.shown) << c.tail;
  }
}

TEST(BoardList, ColumnsAlignedLinesEndWithCrLf) {
  EXPECT_EQ(ListText({{"hall", "127.0.0.7:8888", "no events yet"},
                      {"kitchen-2", "127.0.0.20:9000", "switch-on at T"}}),
            "hall       127.0.0.7:8888   no events yet\r\n"
            "kitchen-2  127.0.0.20:9000  switch-on at T\r\n");
  // No boards give no text; List prints its own message in that case.
  EXPECT_EQ(ListText({}), "");
}

TEST(BoardMessages, FirstLineOfAProgramsOutput) {
  // Blank lines before the message are skipped, and its CR LF is dropped.
  EXPECT_EQ(FirstLine("\r\n  \r\nERROR: Access is denied.\r\nmore\r\n"),
            "ERROR: Access is denied.");
  EXPECT_EQ(FirstLine(""), "");
  // Output longer than a message can carry is cut to 200 characters followed by "...".
  EXPECT_EQ(FirstLine(std::string(300, 'x')), std::string(200, 'x') + "...");
  EXPECT_EQ(WithCrLf("a\nb\n"), "a\r\nb\r\n");
}

}  // namespace
}  // namespace boards
