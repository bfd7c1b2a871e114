/*
 * Tests the console through a TestEnv that takes the place of the OS: input comes from its string
 * or from scripted pieces, and writes land in its output with a count of calls. The ReadLine cases
 * cover each line end, Ctrl-Z, the answer limit, read-ahead dropped with each new Env, and a
 * refused read. The writer cases cover CR LF, one write per line, and a refused write ending the
 * program with the failure report.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using namespace std::string_literals;
using testing_support::ExitStatusOf;
using testing_support::IsUnhandledFailureReport;
using testing_support::TestEnv;

// The answers of count successive reads of standard input.
std::vector<std::string> Answers(int count) {
  std::vector<std::string> answers;
  // Every call goes through the one process-wide reader, so each answer continues from where the
  // last call stopped.
  for (int i = 0; i < count; ++i) answers.push_back(platform::ReadLine());
  return answers;
}

TEST(ReadLine, SplitsAnswersAtLineEndsAndStopsAtCtrlZOrEndOfInput) {
  // kLimit is far above the reader's 512-byte buffer, so the limit cases cross many reads, while
  // the 1500-byte case crosses only a few.
  constexpr std::size_t kLimit = platform::kMaxAnswerBytes;
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;
  };
  // Each answer list runs past the end of the input: once the input is spent, or from a Ctrl-Z on,
  // every further answer is empty.
  const Case cases[] = {
      {"each line end", "a\rb\nc\r\nd", {"a", "b", "c", "d", "", ""}},
      {"empty lines", "\r\n\n\r", {"", "", "", "", ""}},
      {"LF then CR are two ends", "\n\rx\n", {"", "", "x", ""}},
      {"CR then CR LF are two ends", "\r\r\nx\n", {"", "", "x", ""}},
      {"blanks and tabs kept", " 88\t88 \n\t\n", {" 88\t88 ", "\t", ""}},
      {"other bytes kept", "a\0b\x7f\xff\n"s, {"a\0b\x7f\xff"s, ""}},
      {"end of input ends the last answer", "abc", {"abc", "", ""}},
      {"no input at all", "", {"", "", ""}},
      {"Ctrl-Z is never consumed",
       "ab\x1a"
       "cd\nef\n",
       {"ab", "", "", ""}},
      {"Ctrl-Z first", "\x1a\n8888\n", {"", "", ""}},
      {"a line longer than one read",
       std::string(1500, 'x') + "\ny\n",
       {std::string(1500, 'x'), "y", ""}},
      {"a line at the limit is kept whole",
       std::string(kLimit, 'x') + "\r\ny\n",
       {std::string(kLimit, 'x'), "y", ""}},
      {"the rest of a longer line is dropped up to its end",
       std::string(kLimit, 'x') + std::string(3 * kLimit + 7, 'z') + "\r\ny\n",
       {std::string(kLimit, 'x'), "y", ""}},
      {"a dropped rest stops at a Ctrl-Z",
       std::string(kLimit, 'x') + "zz\x1a\ny\n",
       {std::string(kLimit, 'x'), "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TestEnv for each case is a new installation, so the reader drops whatever the case
    // before it left unread.
    TestEnv env;
    env.input = c.input;
    EXPECT_EQ(Answers(int(c.answers.size())), c.answers);
  }
}

// Standard input that arrives in pieces, one piece per read, as from a
// console or a pipe.
class PiecewiseInputEnv : public TestEnv {
 public:
  std::deque<std::string> pieces;

  // Hands out one queued piece per call, so the test can tell how many reads ReadLine made; an
  // empty queue is the end of input.
  int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) override {
    *count = 0;
    if (pieces.empty()) return platform::kSocketOk;
    std::string piece = pieces.front();
    pieces.pop_front();
    // copy would cut a piece larger than the buffer and lose its rest, so each piece must fit
    // within capacity.
    EXPECT_LE(piece.size(), capacity);
    *count = piece.copy(buffer, capacity);
    return platform::kSocketOk;
  }
};

TEST(ReadLine, AnswersAtACrWithoutWaitingForItsLf) {
  PiecewiseInputEnv env;
  env.pieces = {"9000\r", "\n8888\r\n", "ab", "c\n"};

  EXPECT_EQ(platform::ReadLine(), "9000");
  // Three pieces are left: the trailing CR of the first piece produced the answer at once, without
  // a second read for a possible LF.
  EXPECT_EQ(env.pieces.size(), 3u);         // the answer came before its LF was read
  EXPECT_EQ(platform::ReadLine(), "8888");  // that LF belonged to the CR before
  EXPECT_EQ(platform::ReadLine(), "abc");
  EXPECT_EQ(platform::ReadLine(), "");
}

// What was read ahead, and the end of input, belong to the Env they came
// from. Each Env here is made where the one before it was, so only the
// installation tells them apart.
TEST(ReadLine, StartsAfreshWithEachInstalledEnv) {
  struct Case {
    const char* name;
    std::string first_input;
    int first_reads;
  };
  const Case cases[] = {
      {"unread answers left", "one\ntwo\nthree\n", 1},
      {"a LF after a CR left", "one\r", 1},
      {"the end of input reached", "one\n", 3},
      {"a Ctrl-Z reached", "\x1a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TestEnv env;
      env.input = c.first_input;
      Answers(c.first_reads);
    }
    TestEnv env;
    env.input = "\nnext\n";
    // The leading LF comes out as an empty answer because the new reader has no pending CR to pair
    // it with, even after the "a LF after a CR left" case.
    EXPECT_EQ(Answers(3), (std::vector<std::string>{"", "next", ""}));
  }
}

TEST(ReadLine, ARefusedReadEndsTheProgramWithTheFailureReport) {
  TestEnv env;
  env.refuse_reads = true;
  // 217 is kUnhandledFailureStatus.
  EXPECT_EQ(ExitStatusOf([] { platform::ReadLine(); }), 217);
  EXPECT_TRUE(IsUnhandledFailureReport(env.output, "EInOutError", "Read error on standard input"))
      << env.output;
}

TEST(ConsoleWriter, WritesEachLineWithCrLfInOneWrite) {
  TestEnv env;
  platform::Write("Enter: ");
  platform::WriteLine("");
  platform::WriteLine("  HR_Error: a\nb");
  platform::WriteLine("x\0y"s);
  EXPECT_EQ(env.output, "Enter: \r\n  HR_Error: a\nb\r\nx\0y\r\n"s);
  EXPECT_EQ(env.write_calls, 4);
}

// Refuses the first write only, so the report that follows can be seen.
class RefuseFirstWriteEnv : public TestEnv {
 public:
  int WriteOutput(std::string_view bytes) override {
    if (write_calls == 0) {
      ++write_calls;
      return platform::kErrBadFile;
    }
    return TestEnv::WriteOutput(bytes);
  }
};

TEST(ConsoleWriter, ARefusedWriteEndsTheProgramWithTheFailureReport) {
  // Write and WriteLine must fail the same way, each with its report following the single refused
  // write.
  for (bool whole_line : {false, true}) {
    SCOPED_TRACE(whole_line ? "WriteLine" : "Write");
    RefuseFirstWriteEnv env;
    EXPECT_EQ(ExitStatusOf([&] {
                if (whole_line) {
                  platform::WriteLine("@isSwitchOn");
                } else {
                  platform::Write("Enter: ");
                }
              }),
              217);
    EXPECT_TRUE(
        IsUnhandledFailureReport(env.output, "EInOutError", "Write error on standard output"))
        << env.output;
    EXPECT_EQ(env.write_calls, 2);  // the refused write, then the report in one write
  }
}

}  // namespace
