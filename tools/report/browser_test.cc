// The report program's page for a week of two boards, read by headless
// chromium: the DOM it builds holds what the histories hold, and a screenshot
// of it is kept in the build folder (report.png).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "report/fixture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::RunProcess;

constexpr std::chrono::seconds kTimeLimit{120};
constexpr std::string_view kScreenshotSize = "1100,1700";

// A part of the DOM, without the whole DOM in the message when it is missing.
::testing::AssertionResult Holds(const std::string& dom, std::string_view part) {
  if (dom.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the DOM has no " << part;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(REPORT_BROWSER_DIR) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    page_ = (folder_ / "page.html").string();
    fs::remove_all(folder_);
    weeks_ = report_fixture::WriteWeek(folder_ / "logs");
  }

  // Runs the report program on every file of the week into page.html.
  void WritePage() {
    std::vector<std::string> command = {BOARDWATCH_REPORT_EXE, "--now",
                                        std::string(report_fixture::kNow), "--output", page_};
    for (const report_fixture::BoardWeek& week : weeks_) {
      command.insert(command.end(), week.files.begin(), week.files.end());
    }
    const ProcessResult result = RunProcess(command, "", kTimeLimit);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    std::cout << "page: " << fs::file_size(page_) << " bytes\n";
  }

  // Headless chromium on the page, with a profile of its own, nothing
  // fetched or synchronised.
  ProcessResult Chromium(std::vector<std::string> arguments) const {
    std::vector<std::string> command = {"chromium",
                                        "--headless",
                                        "--disable-gpu",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + (folder_ / "profile").string()};
    // Its sandbox refuses to start as root.
    if (geteuid() == 0) command.push_back("--no-sandbox");
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("file://" + page_);
    const auto started = std::chrono::steady_clock::now();
    ProcessResult result = RunProcess(command, "", kTimeLimit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "chromium " << arguments.front() << ": " << took.count() << " ms\n";
    EXPECT_TRUE(result.started) << "chromium is not installed (Debian package chromium)";
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    return result;
  }

  fs::path folder_;  // of the test's own
  std::string page_;
  std::vector<report_fixture::BoardWeek> weeks_;
};

TEST_F(BrowserTest, TheDomHoldsEachDayOfEachBoard) {
  ASSERT_NO_FATAL_FAILURE(WritePage());
  const std::string dom = Chromium({"--dump-dom"}).output;
  for (std::size_t index = 0; index < weeks_.size(); ++index) {
    const report_fixture::BoardWeek& week = weeks_[index];
    const std::string id = std::string("b").append(std::to_string(index + 1));
    EXPECT_TRUE(Holds(
        dom, "<section class=\"board\" id=\"" + id + "\" data-board=\"" + week.board + "\">"));
    for (const report_fixture::DayFigures& day : week.days) {
      SCOPED_TRACE(week.board + " " + day.date);
      const std::string row =
          "<tr class=\"day\" id=\"" + id + "-day-" + day.date + "\" data-day=\"" + day.date + "\"";
      const std::string figures = "data-motions=\"" + std::to_string(day.motions) +
                                  "\" data-alarms=\"" + std::to_string(day.alarms) +
                                  "\" data-losses=\"" + std::to_string(day.losses) +
                                  "\" data-gaps=\"" + std::to_string(day.gaps) + "\">";
      const std::size_t at = dom.find(row);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(dom.substr(dom.find("data-motions", at), figures.size()), figures);
      EXPECT_TRUE(Holds(dom, "<g class=\"day-row\" id=\"" + id + "-row-" + day.date + "\""));
    }
  }
  // hall: lost from 13:05 to its start at 13:40 (that slot shows the loss)
  // on its fourth day, switched off each night.
  EXPECT_TRUE(Holds(dom,
                    "<rect class=\"span lost\" data-state=\"lost\" data-from=\"13:05\" "
                    "data-to=\"13:45\""));
  EXPECT_TRUE(Holds(dom,
                    "<rect class=\"span paused\" data-state=\"paused\" "
                    "data-from=\"00:00\""));
  EXPECT_TRUE(Holds(dom, "status=1 last=\"p2a_getStr returned false\"</code>"));
  // garage: its unusable address until the start at 06:30, its details
  // as text, and its rotated files each tallied.
  EXPECT_TRUE(Holds(dom,
                    "<rect class=\"span lost\" data-state=\"lost\" data-from=\"02:10\" "
                    "data-to=\"06:35\""));
  EXPECT_TRUE(Holds(dom, "error=\"sendto: 10049 &amp; | % ^ &lt;unusable&gt;\"</code>"));
  EXPECT_FALSE(Holds(dom, "<unusable>"));
  EXPECT_TRUE(Holds(dom, "garage.history.1\" data-lines=\""));
  EXPECT_TRUE(Holds(dom, "data-unreadable=\"1\" data-out-of-order=\"1\">"));
  EXPECT_TRUE(Holds(dom, "garage.history.2.gz\" data-lines=\""));
}

TEST_F(BrowserTest, ScreenshotsThePage) {
  ASSERT_NO_FATAL_FAILURE(WritePage());
  const fs::path screenshot = folder_ / "report.png";
  Chromium({"--screenshot=" + screenshot.string(), "--window-size=" + std::string(kScreenshotSize),
            "--hide-scrollbars"});
  std::ifstream png(screenshot, std::ios::binary);
  std::string signature(8, '\0');
  png.read(signature.data(), static_cast<std::streamsize>(signature.size()));
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  std::cout << "screenshot: " << screenshot.string() << "\n";
}

}  // namespace
