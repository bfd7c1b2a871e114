/*
 * Checks the path-to-board mapping, the grouping and ordering of rotated files, and
 * ReadHistoryFile on plain, missing, gzip-compressed and damaged files. The file tests write into
 * a temporary folder of their own and read into one BoardHistory member, so files() gains one
 * tally per call, in the order of the calls.
 */
#include "report/history_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <zlib.h>

namespace report {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(BoardName, IsTheFileNameWithoutRotationCompressionAndExtension) {
  const struct {
    std::string_view path;
    std::string_view board;
    unsigned long rotation;
  } cases[] = {
      {"/var/log/boardwatch/hall.history", "hall", 0},
      {"/var/log/boardwatch/hall.history.1", "hall", 1},
      {"/var/log/boardwatch/hall.history.12.gz", "hall", 12},
      {"C:\\Users\\me\\boardwatch\\logs\\garage.history.3", "garage", 3},
      {"HISTORY", "HISTORY", 0},
      {"HISTORY.2.gz", "HISTORY", 2},
      {"logs/.history", ".history", 0},
      {"hall.history.99999999999999999999999", "hall", ~0ul},
      {"hall.history.1x", "hall.history", 0},
  };
  // Of the rows, "1x" is not all digits, so only the extension is stripped, leaving "hall.history"
  // with number 0; the long digit run saturates to ~0ul while the board is still "hall".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BoardName(c.path), c.board);
    EXPECT_EQ(RotationNumber(c.path), c.rotation);
  }
}

TEST(GroupByBoard, KeepsTheBoardsInOrderAndReadsEachOldestFirst) {
  // The paths come interleaved across boards and rotations, with two restart-state files among
  // them; hall is named first, so it comes first.
  const std::vector<BoardFiles> boards =
      GroupByBoard({"a/hall.history", "b/garage.history.1", "a/hall.history.2.gz",
                    "a/hall.history.10.gz", "b/garage.history", "a/hall.history.1",
                    "a/hall.history.state", "b/garage.history.state.tmp"});
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].board, "hall");
  // Ten before two shows that the sort is numeric, and the live file, number 0, ends the list.
  EXPECT_THAT(boards[0].paths, ElementsAre("a/hall.history.10.gz", "a/hall.history.2.gz",
                                           "a/hall.history.1", "a/hall.history"));
  EXPECT_EQ(boards[1].board, "garage");
  EXPECT_THAT(boards[1].paths, ElementsAre("b/garage.history.1", "b/garage.history"));
}

// Two lines that parse and one that does not, which the file's tally counts as unreadable.
constexpr std::string_view kHistory =
    "2026-12-13T07:00:00+01:00 start\n2026-12-13T07:10:00+01:00 motion-seen\nnonsense\n";

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after the test so that tests do not share files; it is removed both
    // before and after each test.
    folder_ = fs::temp_directory_path() / ("boardwatch-report-" + std::string(info->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(std::string_view name) const { return (folder_ / name).string(); }

  void WritePlain(const std::string& path, std::string_view text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  BoardHistory board_{"hall", Window::Ending(*ParseStamp("2026-12-13T18:00:00+01:00"), 1)};

 private:
  fs::path folder_;
};

TEST_F(HistoryFileTest, ReadsAPlainFile) {
  const std::string path = Path("hall.history.1");
  WritePlain(path, kHistory);
  EXPECT_TRUE(ReadHistoryFile(path, &board_));
  ASSERT_EQ(board_.files().size(), 1u);
  // The tally is named by the full path given, not by the board name.
  EXPECT_EQ(board_.files()[0].name, path);
  EXPECT_EQ(board_.files()[0].lines, 2u);
  EXPECT_EQ(board_.files()[0].unreadable, 1u);
  EXPECT_EQ(board_.files()[0].error, "");
}

TEST_F(HistoryFileTest, AMissingFileIsReportedInItsTally) {
  const std::string path = Path("hall.history");
  // No file was written, so opening fails; the tally is still added and carries the reason.
  EXPECT_FALSE(ReadHistoryFile(path, &board_));
  ASSERT_EQ(board_.files().size(), 1u);
  EXPECT_THAT(board_.files()[0].error, HasSubstr("cannot open"));
}

TEST_F(HistoryFileTest, ReadsACompressedFileAndReportsADamagedOne) {
  const std::string path = Path("hall.history.2.gz");
  const gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, kHistory.data(), kHistory.size()), static_cast<int>(kHistory.size()));
  ASSERT_EQ(gzclose(file), Z_OK);
  EXPECT_TRUE(ReadHistoryFile(path, &board_));
  EXPECT_EQ(board_.files()[0].lines, 2u);

  // The same file with its compressed bytes damaged after the header.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Bytes from offset 12 up to the last eight become 0xff: the ten-byte gzip header and the
  // eight-byte trailer stay as written, so the failure comes from the compressed data.
  for (std::size_t i = 12; i < bytes.size() - 8; ++i) bytes[i] = static_cast<char>(0xff);
  const std::string damaged = Path("hall.history.3.gz");
  WritePlain(damaged, bytes);
  EXPECT_FALSE(ReadHistoryFile(damaged, &board_));
  // The damaged file is the board's second tally, after the good one read above.
  EXPECT_THAT(board_.files()[1].error, HasSubstr("cannot read"));
}

}  // namespace
}  // namespace report
