/*
 * Checks EscapeHtml and RenderPage on boards built from literal history text. Board runs one board
 * through BeginFile, Feed, EndFile and Finish for a one-day window whose now is
 * 2026-12-13T18:00:00+01:00. One test puts markup and quotes in a board name, a file path and loss
 * details and requires each to come out escaped. The other pins the ids, classes and data-
 * attributes that machine readers rely on, and requires that nothing in the page would load
 * anything.
 */
#include "report/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The last case shows that an entity already in the text is escaped again rather than kept.
TEST(EscapeHtml, LeavesNoMarkupOrQuoteOfItsOwn) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain 127.0.0.1:8888", "plain 127.0.0.1:8888"},
      {"a & b", "a &amp; b"},
      {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
      {"last=\"it's\"", "last=&quot;it&#39;s&quot;"},
      {"| % ^ &amp;", "| % ^ &amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped);
}

// A one-day window whose now is 18:00 at +01:00, the offset setting where the day begins.
Window Today() { return Window::Ending(*ParseStamp("2026-12-13T18:00:00+01:00"), 1); }

// Runs one file through the whole feeding order, BeginFile, Feed, EndFile, then Finish, because
// the page takes finished histories.
BoardHistory Board(std::string name, std::string file, std::string_view history) {
  BoardHistory board(std::move(name), Today());
  board.BeginFile(std::move(file));
  board.Feed(history);
  board.EndFile();
  board.Finish();
  return board;
}

// Markup and quotes in the board name, the file path and a loss's details must all come out
// escaped, and no raw <b> or <img may remain anywhere.
TEST(RenderPage, EscapesEveryTextFromTheFilesAndTheirNames) {
  const std::vector<BoardHistory> boards = {
      Board("<b>&\"", "/logs/<b>&\".history",
            "2026-12-13T07:00:00+01:00 start\n"
            "2026-12-13T08:00:00+01:00 board-lost status=1 last=\"<img src=x> & | % ^\"\n")};
  const std::string page = RenderPage(boards, Today());
  EXPECT_THAT(page, HasSubstr("data-board=\"&lt;b&gt;&amp;&quot;\""));
  EXPECT_THAT(page, HasSubstr("<h2>&lt;b&gt;&amp;&quot;</h2>"));
  EXPECT_THAT(page, HasSubstr("data-file=\"/logs/&lt;b&gt;&amp;&quot;.history\""));
  EXPECT_THAT(page, HasSubstr("<td title=\"/logs/&lt;b&gt;&amp;&quot;.history\">"
                              "&lt;b&gt;&amp;&quot;.history</td>"));
  EXPECT_THAT(page, HasSubstr("status=1 last=&quot;&lt;img src=x&gt; &amp; | % ^&quot;</code>"));
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
}

// The supervised 63.9 fits 11.5 hours, 06:00 to 12:00 and 12:30 to 18:00, out of the 18 hours from
// midnight to the window's now: 11.5 / 18 = 0.639.
TEST(RenderPage, CarriesTheFiguresInStableAttributesAndFetchesNothing) {
  const std::vector<BoardHistory> boards = {
      Board("hall", "hall.history",
            "2026-12-13T06:00:00+01:00 start\n"
            "2026-12-13T07:00:00+01:00 motion-seen\n"
            "2026-12-13T07:00:01+01:00 alarm-started\n"
            "2026-12-13T12:00:00+01:00 board-lost status=1\n"
            "2026-12-13T12:30:00+01:00 start\n"
            "2026-12-13T13:00:00+01:00 log-gap bytes=10 since=2026-12-13T12:59:00+01:00\n"
            "garbage\n"),
      Board("garage", "garage.history", "")};
  const std::string page = RenderPage(boards, Today());
  EXPECT_THAT(page, HasSubstr("<p class=\"window\" id=\"window\" data-days=\"1\" "
                              "data-from=\"2026-12-13\" data-now=\"2026-12-13T18:00:00+01:00\">"));
  EXPECT_THAT(page, HasSubstr("<section class=\"board\" id=\"b1\" data-board=\"hall\">"));
  // The empty garage history still gets its own section, b2, and a day at 0.0 percent.
  EXPECT_THAT(page, HasSubstr("<section class=\"board\" id=\"b2\" data-board=\"garage\">"));
  EXPECT_THAT(page, HasSubstr("<tr class=\"day\" id=\"b1-day-2026-12-13\" data-day=\"2026-12-13\" "
                              "data-supervised-percent=\"63.9\" data-motions=\"1\" "
                              "data-alarms=\"1\" data-losses=\"1\" data-gaps=\"1\">"));
  EXPECT_THAT(page, HasSubstr("<tr class=\"day\" id=\"b2-day-2026-12-13\" data-day=\"2026-12-13\" "
                              "data-supervised-percent=\"0.0\" data-motions=\"0\""));
  EXPECT_THAT(page, HasSubstr("<rect class=\"span lost\" data-state=\"lost\" data-from=\"12:00\" "
                              "data-to=\"12:30\""));
  EXPECT_THAT(page, HasSubstr("<rect class=\"mark motion\" data-at=\"07:00\" data-count=\"1\""));
  EXPECT_THAT(page, HasSubstr("<rect class=\"mark alarm\" data-at=\"07:00\" data-count=\"1\""));
  // The log-gap line lands as a gap mark in the 13:00 slot and in the day's gap count.
  EXPECT_THAT(page, HasSubstr("<line class=\"mark gap\" data-at=\"13:00\" data-count=\"1\""));
  // Seven lines were fed: data-lines is 6, and the garbage line counts as unreadable.
  EXPECT_THAT(page, HasSubstr("<tr class=\"file\" data-file=\"hall.history\" data-lines=\"6\" "
                              "data-unreadable=\"1\" data-out-of-order=\"0\">"));
  EXPECT_THAT(page, HasSubstr("<li class=\"loss\" data-time=\"2026-12-13T12:00:00+01:00\" "
                              "data-word=\"board-lost\">"));
  // None of these texts, each of which would load or run something, may appear in the page.
  for (const std::string_view fetching : {"<script", "src=", "href=", "url(", "@import"}) {
    EXPECT_THAT(page, Not(HasSubstr(fetching)));
  }
}

}  // namespace
}  // namespace report
