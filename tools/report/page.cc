/*
 * Builds the report as one HTML string. RenderPage gives the window to a fresh PageWriter, whose
 * Write appends the head with inline CSS, a paragraph about the window and then, per board, a
 * section with an SVG timeline of day rows, a legend, a table of days, a table of files and the
 * latest losses. Calendar turns day indexes and moments into dates, weekdays and stamps at the
 * window's offset, and SlotClock turns slot indexes into clock text. Board names, file paths,
 * words and details from the files go through EscapeHtml before they reach the page.
 */
#include "report/page.h"

#include <array>
#include <cstdio>

namespace report {
namespace {

// The timeline's geometry, in SVG user units: a row per day, the day's
// slots from left to right.
constexpr int kLabelWidth = 112;
// Each slot is kSlotWidth units wide, so a day row is kDayWidth units after the labels;
// kSlotsPerHour is whole only when kSlotSeconds divides an hour.
constexpr int kSlotWidth = 3;
constexpr int kDayWidth = kSlotsPerDay * kSlotWidth;
constexpr int kRightMargin = 24;
constexpr int kAxisHeight = 20;
constexpr int kRowHeight = 24;
constexpr int kBarTop = 8;
constexpr int kBarHeight = 14;
constexpr int kMarkHeight = 6;
constexpr int kHoursBetweenTicks = 3;
constexpr int kSlotsPerHour = 3600 / kSlotSeconds;

// Inline CSS with no url() or @import, so the page loads nothing; the class names match those
// written below.
constexpr std::string_view kStyle = R"(<style>
body{font:15px/1.4 system-ui,sans-serif;margin:24px;color:#1d232a;background:#fff}
h1{font-size:24px;margin:0 0 4px}
h2{font-size:20px;margin:28px 0 8px;border-bottom:1px solid #ccd2d8}
h3{font-size:15px;margin:14px 0 6px}
.window{color:#56606b;margin:0}
.timeline{display:block;max-width:100%;height:auto}
.timeline text{font-size:11px;fill:#56606b}
.hour{stroke:#dfe3e7}
.row{fill:#f4f6f8}
.supervised{fill:#2f9e44}
.paused{fill:#a5b1bd}
.lost{fill:#e03131}
.motion{fill:#f08c00}
.alarm{fill:#a61e4d}
.gap{stroke:#1d232a;stroke-width:1.5;stroke-dasharray:3 2}
.legend{list-style:none;padding:0;margin:6px 0;display:flex;gap:18px;flex-wrap:wrap;color:#56606b}
.legend svg{vertical-align:-2px;margin-right:5px}
table{border-collapse:collapse;margin:4px 0}
th,td{padding:3px 12px;text-align:right;border-bottom:1px solid #e4e8ec}
th:first-child,td:first-child{text-align:left}
.files td.error{color:#e03131;text-align:left}
.losses{padding-left:20px;margin:4px 0}
.losses code{word-break:break-all;color:#56606b}
.none{color:#56606b}
</style>
)";

// Starts at Thursday because day 0 counted from 1970-01-01 is a Thursday; Weekday indexes it by
// that day count modulo 7.
constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};

// Indexes by the enumerator's value, so this order must follow State's enumerators and
// kStateCount.
std::string_view StateName(State state) {
  constexpr std::array<std::string_view, kStateCount> kNames = {"unwatched", "supervised", "paused",
                                                                "lost"};
  return kNames[static_cast<std::size_t>(state)];
}

// A view of the window's times at its offset.
class Calendar {
 public:
  // Keeps a reference: the Window must outlive the Calendar, as RenderPage's window outlives its
  // PageWriter.
  explicit Calendar(const Window& window) : window_(window) {}

  std::string TimeText(UtcSeconds time) const {
    return history::TimeStamp(ToLocalTime(time, window_.utc_offset_seconds));
  }
  // "2026-12-13"
  std::string Date(int day) const { return TimeText(window_.DayStart(day)).substr(0, 10); }
  std::string_view Weekday(int day) const {
    // Local day number: the day's start plus the offset, in whole days. The double modulo keeps
    // the index in 0 to 6 before 1970: day -1 gives -1 % 7 = -1, then (-1 + 7) % 7 = 6, Wed.
    const std::int64_t days = (window_.DayStart(day) + window_.utc_offset_seconds) / kDaySeconds;
    return kWeekdays[static_cast<std::size_t>((days % 7 + 7) % 7)];
  }

 private:
  const Window& window_;
};

// "07:05", the start of a slot (or 24:00, the end of the last).
std::string SlotClock(int slot) {
  char text[16];
  // Hours are whole groups of kSlotsPerHour, minutes the remaining slots times the slot length in
  // minutes; slot 3 * kSlotsPerHour prints 03:00, as the timeline ticks use.
  std::snprintf(text, sizeof text, "%02d:%02d", slot / kSlotsPerHour,
                slot % kSlotsPerHour * (kSlotSeconds / 60));
  return text;
}

// The file's name without its folder: the path stays in the row's data-file
// and title.
std::string_view FileName(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// "87.5"
std::string Percent(std::int64_t permille) {
  // Tenths of a percent as one decimal: 639 gives "63", ".", "9", and 0 gives "0.0".
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10);
}

class PageWriter {
 public:
  // Builds the page in out_ for one Write call, which moves out_ away when done; RenderPage makes
  // a fresh writer each time.
  explicit PageWriter(const Window& window) : window_(window), calendar_(window) {}

  std::string Write(const std::vector<BoardHistory>& boards) {
    out_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out_ += "<title>boardwatch report</title>\n";
    out_ += kStyle;
    out_ += "</head>\n<body>\n<h1>boardwatch report</h1>\n";
    // The window's length, first date and now, both as visible text and as data- attributes.
    out_ += "<p class=\"window\" id=\"window\"" + Attribute("data-days", window_.days) +
            Attribute("data-from", calendar_.Date(0)) +
            Attribute("data-now", calendar_.TimeText(window_.now)) + ">" +
            std::to_string(window_.days) + (window_.days == 1 ? " day" : " days") + " from " +
            calendar_.Date(0) + " to " + EscapeHtml(calendar_.TimeText(window_.now)) + "</p>\n";
    for (std::size_t index = 0; index < boards.size(); ++index) {
      // Board ids come from the 1-based position, b1, b2 and so on, so boards with equal names
      // still get distinct ids.
      WriteBoard(boards[index], std::string("b").append(std::to_string(index + 1)));
    }
    out_ += "</body>\n</html>\n";
    return std::move(out_);
  }

 private:
  // Each attribute begins with its own space so it can follow a tag name directly; values always
  // pass through EscapeHtml, numbers as their decimal text.
  static std::string Attribute(std::string_view name, std::string_view value) {
    std::string attribute(" ");
    attribute.append(name).append("=\"").append(EscapeHtml(value)).append("\"");
    return attribute;
  }
  static std::string Attribute(std::string_view name, std::int64_t value) {
    return Attribute(name, std::to_string(value));
  }
  static std::string Attribute(std::string_view name, std::uint64_t value) {
    return Attribute(name, std::to_string(value));
  }
  static std::string Attribute(std::string_view name, int value) {
    return Attribute(name, std::to_string(value));
  }

  // The timeline and day rows inside take their ids from the board's id.
  void WriteBoard(const BoardHistory& board, const std::string& id) {
    out_ += "<section class=\"board\"" + Attribute("id", id) +
            Attribute("data-board", board.name()) + ">\n";
    out_ += "<h2>" + EscapeHtml(board.name()) + "</h2>\n";
    WriteTimeline(board, id);
    WriteLegend();
    WriteDays(board, id);
    WriteFiles(board);
    WriteLosses(board);
    out_ += "</section>\n";
  }

  void WriteTimeline(const BoardHistory& board, const std::string& id) {
    // Width is fixed by the slot count; height grows by one row per day, and a viewBox of the same
    // size lets the CSS scale the SVG down to the page width.
    const int width = kLabelWidth + kDayWidth + kRightMargin;
    const int height = kAxisHeight + window_.days * kRowHeight;
    out_ += "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\"" +
            Attribute("id", id + "-timeline") + Attribute("width", width) +
            Attribute("height", height) +
            Attribute("viewBox", "0 0 " + std::to_string(width) + " " + std::to_string(height)) +
            " role=\"img\"" + Attribute("aria-label", "Timeline of " + board.name()) + ">\n";
    // Hour lines every three hours from 0 to 24 inclusive, so the last one, labelled 24:00, closes
    // the day.
    for (int hour = 0; hour <= 24; hour += kHoursBetweenTicks) {
      const int x = kLabelWidth + hour * kSlotsPerHour * kSlotWidth;
      out_ += "<line class=\"hour\"" + Attribute("x1", x) + Attribute("y1", kAxisHeight - 4) +
              Attribute("x2", x) + Attribute("y2", height) + "/>";
      out_ += "<text" + Attribute("x", x) + Attribute("y", kAxisHeight - 8) +
              " text-anchor=\"middle\">" + SlotClock(hour * kSlotsPerHour) + "</text>\n";
    }
    // Rows run top to bottom from day 0, the window's first date, to today.
    for (int day = 0; day < window_.days; ++day) WriteRow(board, id, day);
    out_ += "</svg>\n";
  }

  void WriteRow(const BoardHistory& board, const std::string& id, int day) {
    const std::string date = calendar_.Date(day);
    const int top = kAxisHeight + day * kRowHeight;
    out_ += "<g class=\"day-row\"" + Attribute("id", id + "-row-" + date) +
            Attribute("data-day", date) + ">\n";
    // The label's baseline sits 3 units above the bar's bottom so the text lines up with the bar.
    out_ += "<text" + Attribute("x", 0) + Attribute("y", top + kBarTop + kBarHeight - 3) + ">" +
            std::string(calendar_.Weekday(day)) + " " + date + "</text>";
    out_ += "<rect class=\"row\"" + Attribute("x", kLabelWidth) + Attribute("y", top + kBarTop) +
            Attribute("width", kDayWidth) + Attribute("height", kBarHeight) + "/>\n";
    // Spans come before marks, and SVG paints later elements on top, so marks stay visible over
    // the state bar.
    for (const Span& span : board.Spans(day)) WriteSpan(span, top);
    // Every slot is visited; WriteMarks writes nothing for a slot without gaps, motions or alarms.
    for (int slot = 0; slot < kSlotsPerDay; ++slot) WriteMarks(board.SlotOf(day, slot), slot, top);
    out_ += "</g>\n";
  }

  void WriteSpan(const Span& span, int top) {
    const std::string_view state = StateName(span.state);
    // end_slot is exclusive: the span covers first_slot up to but not including it, so its width
    // is their difference in slots.
    const std::string from = SlotClock(span.first_slot);
    const std::string to = SlotClock(span.end_slot);
    // The title element gives a hover text such as "lost 12:00–12:30", with &#8211; writing the
    // dash as an entity.
    out_ += "<rect class=\"span " + std::string(state) + "\"" + Attribute("data-state", state) +
            Attribute("data-from", from) + Attribute("data-to", to) +
            Attribute("x", kLabelWidth + span.first_slot * kSlotWidth) +
            Attribute("y", top + kBarTop) +
            Attribute("width", (span.end_slot - span.first_slot) * kSlotWidth) +
            Attribute("height", kBarHeight) + "><title>" + std::string(state) + " " + from +
            "&#8211;" + to + "</title></rect>\n";
  }

  void WriteMarks(const Slot& slot, int index, int top) {
    // The gap line sits at x + 1, the middle of a 3-unit slot, across the row's full height; the
    // motion tick sits at the row's top above the bar, the alarm tick just under the bar.
    const int x = kLabelWidth + index * kSlotWidth;
    const std::string at = SlotClock(index);
    if (slot.gaps > 0) {
      out_ += "<line class=\"mark gap\"" + Attribute("data-at", at) +
              Attribute("data-count", slot.gaps) + Attribute("x1", x + 1) + Attribute("y1", top) +
              Attribute("x2", x + 1) + Attribute("y2", top + kRowHeight) + "><title>" +
              std::to_string(slot.gaps) + " gap line(s) at " + at + "</title></line>\n";
    }
    WriteTick("motion", slot.motions, "motion seen", x, top + 1, at);
    WriteTick("alarm", slot.alarms, "alarm(s)", x, top + kBarTop + kBarHeight, at);
  }

  void WriteTick(std::string_view kind, std::uint64_t count, std::string_view what, int x, int y,
                 const std::string& at) {
    // A zero count writes nothing, so only slots with events get an element.
    if (count == 0) return;
    out_ += "<rect class=\"mark " + std::string(kind) + "\"" + Attribute("data-at", at) +
            Attribute("data-count", count) + Attribute("x", x) + Attribute("y", y) +
            Attribute("width", kSlotWidth) + Attribute("height", kMarkHeight) + "><title>" +
            std::to_string(count) + " " + std::string(what) + " at " + at + "</title></rect>\n";
  }

  void WriteLegend() {
    out_ += "<ul class=\"legend\">";
    // The legend reuses the CSS classes of the spans and marks, so its swatches take their
    // colours.
    for (const std::string_view kind : {"supervised", "paused", "lost", "motion", "alarm"}) {
      out_ += "<li><svg width=\"12\" height=\"12\"><rect class=\"" + std::string(kind) +
              "\" width=\"12\" height=\"12\"/></svg>" + std::string(kind) + "</li>";
    }
    out_ +=
        "<li><svg width=\"12\" height=\"12\"><line class=\"gap\" x1=\"6\" y1=\"0\" x2=\"6\" "
        "y2=\"12\"/></svg>gap (lines the history could not keep)</li></ul>\n";
  }

  void WriteDays(const BoardHistory& board, const std::string& id) {
    out_ +=
        "<table class=\"days\"><thead><tr><th>Day</th><th>Supervised</th><th>Motions</th>"
        "<th>Alarms</th><th>Losses</th><th>Gaps</th></tr></thead>\n<tbody>\n";
    // Days run newest first here, the reverse of the timeline's rows.
    for (int day = window_.days - 1; day >= 0; --day) {
      const std::string date = calendar_.Date(day);
      const DayTally tally = board.Day(day);
      // The same percent text goes into the cell and into data-supervised-percent.
      const std::string percent = Percent(tally.SupervisedPermille());
      out_ += "<tr class=\"day\"" + Attribute("id", id + "-day-" + date) +
              Attribute("data-day", date) + Attribute("data-supervised-percent", percent) +
              Attribute("data-motions", tally.motions) + Attribute("data-alarms", tally.alarms) +
              Attribute("data-losses", tally.losses) + Attribute("data-gaps", tally.gaps) +
              "><td>" + std::string(calendar_.Weekday(day)) + " " + date + "</td><td>" + percent +
              " %</td><td>" + std::to_string(tally.motions) + "</td><td>" +
              std::to_string(tally.alarms) + "</td><td>" + std::to_string(tally.losses) +
              "</td><td>" + std::to_string(tally.gaps) + "</td></tr>\n";
    }
    out_ += "</tbody></table>\n";
  }

  void WriteFiles(const BoardHistory& board) {
    out_ +=
        "<h3>Files</h3>\n<table class=\"files\"><thead><tr><th>File</th><th>Lines</th>"
        "<th>Unreadable</th><th>Out of order</th><th></th></tr></thead>\n<tbody>\n";
    for (const FileTally& file : board.files()) {
      // data-error appears only for a file with an error; the cell shows the name without its
      // folder and keeps the full path in its title.
      out_ += "<tr class=\"file\"" + Attribute("data-file", file.name) +
              Attribute("data-lines", file.lines) + Attribute("data-unreadable", file.unreadable) +
              Attribute("data-out-of-order", file.out_of_order) +
              (file.error.empty() ? "" : Attribute("data-error", file.error)) + "><td" +
              Attribute("title", file.name) + ">" + EscapeHtml(FileName(file.name)) + "</td><td>" +
              std::to_string(file.lines) + "</td><td>" + std::to_string(file.unreadable) +
              "</td><td>" + std::to_string(file.out_of_order) + "</td><td class=\"error\">" +
              EscapeHtml(file.error) + "</td></tr>\n";
    }
    out_ += "</tbody></table>\n";
  }

  void WriteLosses(const BoardHistory& board) {
    out_ += "<h3>Latest losses</h3>\n";
    if (board.losses().empty()) {
      out_ += "<p class=\"losses none\">None in these days.</p>\n";
      return;
    }
    out_ += "<ol class=\"losses\">\n";
    // Losses come in the board's own order; an ellipsis entity follows the details when
    // details_cut is set.
    for (const LossNote& loss : board.losses()) {
      // The stamp is generated text, so it goes in unescaped; word and details come from the files
      // and are escaped.
      const std::string stamp = calendar_.TimeText(loss.time);
      out_ += "<li class=\"loss\"" + Attribute("data-time", stamp) +
              Attribute("data-word", loss.word) + "><time>" + stamp + "</time> " +
              EscapeHtml(loss.word) + " <code class=\"details\">" + EscapeHtml(loss.details) +
              (loss.details_cut ? "&#8230;" : "") + "</code></li>\n";
    }
    out_ += "</ol>\n";
  }

  const Window& window_;
  Calendar calendar_;
  std::string out_;
};

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  // Room for the unescaped length; each replacement grows the string past it.
  escaped.reserve(text.size());
  // Five characters are replaced, both quote kinds among them, so the result can close neither a
  // double- nor a single-quoted attribute; every other byte is copied as it is, and an existing
  // entity is escaped again, "&amp;" becoming "&amp;amp;".
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string RenderPage(const std::vector<BoardHistory>& boards, const Window& window) {
  // A temporary writer per page, so no output is left from an earlier call.
  return PageWriter(window).Write(boards);
}

}  // namespace report
