// The rotation's decisions: the option's values, where the log's trace is
// cut, and which files are renamed.
#include "history/rotation.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace history {

void PrintTo(const RotationLimit& limit, std::ostream* out) {
  *out << limit.max_bytes << "," << limit.keep;
}
void PrintTo(const Rename& rename, std::ostream* out) { *out << rename.from << "->" << rename.to; }

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

TEST(HistoryRotationLimitTest, ReadsSizeAndCount) {
  const struct {
    std::string_view text;
    RotationLimit limit;
  } cases[] = {
      {"1,1", {1, 1}},
      {"64K,3", {64 * kKiB, 3}},
      {"64k,3", {64 * kKiB, 3}},
      {"100M,8", {100 * kMiB, 8}},
      {"10m,4", {10 * kMiB, 4}},
      {"2G,1000", {2 * kGiB, 1000}},
      {"007,09", {7, 9}},
      {"18446744073709551615,1", {18446744073709551615u, 1}},
      {"17179869183G,1", {17179869183 * kGiB, 1}},  // the largest that fits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRotationLimit(c.text), c.limit) << c.text;
  }
}

TEST(HistoryRotationLimitTest, RefusesAnythingElse) {
  const std::string_view cases[] = {
      "",
      ",",
      "64K",                     // no count
      "64K,",                    // empty count
      ",3",                      // no size
      "0,3",                     // nothing kept small
      "0K,3",                    //
      "64K,0",                   // no old file
      "64K,1001",                // more than the most kept
      "-1,3",                    // signs
      "+64K,3",                  //
      "64K,-3",                  //
      "64K,+3",                  //
      "64 K,3",                  // blanks
      " 64K,3",                  //
      "64K, 3",                  //
      "64K,3 ",                  //
      "64KB,3",                  // other suffixes
      "64T,3",                   //
      "64K,3K",                  // a suffix on the count
      "K,3",                     // a suffix alone
      "1.5M,3",                  // not a whole number
      "0x40,3",                  //
      "64K,3,2",                 // junk after
      "64K;3",                   //
      "18446744073709551616,1",  // more bytes than fit
      "17179869184G,1",          //
      "99999999999999999999999K,1",
      "64K,4294967297",  // a count that wraps around
      std::string_view("64K,3\0", 6),
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(ParseRotationLimit(text), std::nullopt) << "'" << text << "'";
  }
}

TEST(HistoryRotationCutTest, CutsAfterTheLineEndThatReachesTheLimit) {
  const std::string line = "trace line\r\n";  // 12 bytes
  const struct {
    std::string name;
    std::uint64_t max_bytes;
    std::uint64_t size;  // the log before the chunk
    std::string chunk;
    LogCut cut;
  } cases[] = {
      {"BelowTheLimit", 100, 0, line + line, {24, false}},
      {"LineEndBelowTheLimit", 25, 0, line + line + "x", {25, false}},
      {"LineEndAtTheLimit", 24, 0, line + line + line, {24, true}},
      {"LineEndPastTheLimit", 20, 0, line + line + line, {24, true}},
      {"LimitReachedBefore", 20, 25, line + line, {12, true}},
      {"LimitInsideTheLineEnd", 23, 12, line + line, {12, true}},
      {"LimitOnTheCr", 11, 0, line + line, {12, true}},
      {"ChunkEndsOnTheLimit", 24, 0, line + line, {24, true}},
      // Only CR LF ends a line: a lone LF or CR is part of it.
      {"LoneLf", 10, 0, "trace\nline\r\n", {12, true}},
      {"LoneCr", 3, 0, "a\rb\r\n", {5, true}},
      {"CrLfSplitBetweenChunks", 5, 3, "\nnext\r\n", {7, true}},
      // A long line is cut where the file reaches twice the limit.
      {"LongLineCutAtTwiceTheLimit", 10, 0, std::string(30, 'x') + "\r\n", {20, true}},
      {"LongLineEndsBeforeTwiceTheLimit", 10, 0, std::string(15, 'x') + "\r\n" + "x", {17, true}},
      {"LongLineAfterTheLimit", 10, 12, std::string(30, 'x'), {8, true}},
      {"LongLineGoesOnUncut", 10, 0, std::string(19, 'x'), {19, false}},
      // Already past twice the limit: the first line end, or the chunk's end.
      {"PastTwiceTheLimitLineEnd", 10, 50, "ab\r\ncd", {4, true}},
      {"PastTwiceTheLimitNoLineEnd", 10, 50, "abcd", {4, true}},
      {"HugeLimit", 18446744073709551615u, 1000, line, {12, false}},
  };
  for (const auto& c : cases) {
    const LogCut cut = CutForRotation({c.max_bytes, 3}, c.size, c.chunk);
    EXPECT_EQ(cut.length, c.cut.length) << c.name;
    EXPECT_EQ(cut.rotate, c.cut.rotate) << c.name;
  }
}

// Cut after cut, as the runner goes through a chunk: every rotated file but
// the one cut at twice the limit holds whole lines and has reached the limit.
TEST(HistoryRotationCutTest, ChunkOfManyLinesRotatesAtEachLimit) {
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += "line " + std::to_string(1000 + i) + "\r\n";  // 11 each
  const RotationLimit limit{50, 3};
  std::vector<std::string> files(1);
  std::string_view rest = chunk;
  while (!rest.empty()) {
    const LogCut cut = CutForRotation(limit, files.back().size(), rest);
    ASSERT_GT(cut.length, 0u);
    files.back().append(rest.substr(0, cut.length));
    rest.remove_prefix(cut.length);
    if (cut.rotate) files.emplace_back();
  }
  ASSERT_EQ(files.size(), 1 + 100 / 5u);
  for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_EQ(files[i].size(), 55u) << i;
  EXPECT_EQ(files.back(), "");
}

TEST(HistoryRotationPlanTest, MovesOldFilesUpToTheFirstFreeNumber) {
  const struct {
    std::string name;
    std::uint32_t keep;
    std::set<std::string> existing;
    std::string remove;
    std::vector<Rename> renames;
  } cases[] = {
      {"First", 3, {"a.log"}, "", {{"a.log", "a.log.1"}}},
      {"Second", 3, {"a.log", "a.log.1"}, "", {{"a.log.1", "a.log.2"}, {"a.log", "a.log.1"}}},
      {"AllKept",
       3,
       {"a.log", "a.log.1", "a.log.2", "a.log.3"},
       "a.log.3",
       {{"a.log.2", "a.log.3"}, {"a.log.1", "a.log.2"}, {"a.log", "a.log.1"}}},
      {"KeepOne", 1, {"a.log", "a.log.1"}, "a.log.1", {{"a.log", "a.log.1"}}},
      // An earlier rotation stopped half way: the gap is filled, nothing deleted.
      {"Gap",
       3,
       {"a.log", "a.log.1", "a.log.3"},
       "",
       {{"a.log.1", "a.log.2"}, {"a.log", "a.log.1"}}},
      {"GapAtOne", 3, {"a.log", "a.log.2", "a.log.3"}, "", {{"a.log", "a.log.1"}}},
      // Left by an earlier, larger count: untouched.
      {"AboveKeep", 1, {"a.log", "a.log.2", "a.log.9"}, "", {{"a.log", "a.log.1"}}},
  };
  for (const auto& c : cases) {
    const RotationPlan plan = PlanRotation(
        "a.log", c.keep, [&](const std::string& name) { return c.existing.contains(name); });
    EXPECT_EQ(plan.remove, c.remove) << c.name;
    EXPECT_EQ(plan.renames, c.renames) << c.name;
  }
}

// Carried out step by step, the plans keep the newest files in order, each
// named by its age, however often the file rotates.
TEST(HistoryRotationPlanTest, RotationsKeepTheNewestInOrder) {
  constexpr std::uint32_t kKeep = 4;
  std::map<std::string, int> files = {{"a.log", 0}};  // name: which generation it holds
  for (int generation = 1; generation <= 10; ++generation) {
    const RotationPlan plan =
        PlanRotation("a.log", kKeep, [&](const std::string& name) { return files.contains(name); });
    if (!plan.remove.empty()) files.erase(plan.remove);
    for (const Rename& step : plan.renames) {
      ASSERT_FALSE(files.contains(step.to)) << step.to << " would be replaced";
      files[step.to] = files.at(step.from);
      files.erase(step.from);
    }
    files["a.log"] = generation;
  }
  EXPECT_EQ(files,
            (std::map<std::string, int>{
                {"a.log", 10}, {"a.log.1", 9}, {"a.log.2", 8}, {"a.log.3", 7}, {"a.log.4", 6}}));
}

}  // namespace
}  // namespace history
