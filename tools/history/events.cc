#include "history/events.h"

#include <cstdio>
#include <cstdlib>

namespace history {
namespace {

// The trace lines that mark events, exactly as boardwatch writes them.
constexpr std::string_view kConnectPrefix = "  HR_Connect: ";
constexpr std::string_view kSwitchOnLine = "@isSwitchOn: returns 1";
constexpr std::string_view kSwitchOffLine = "@isSwitchOn: returns 0";
constexpr std::string_view kMotionLine = "@isMotionDetected: returns 1";
constexpr std::string_view kNoMotionLine = "@isMotionDetected: returns 0";
constexpr std::string_view kSoundLine = "  ok to play the sound";
// The orderly end's last line: the socket is released after the LED is off.
constexpr std::string_view kReleaseLine = "  HR_SocketClose: ";

// Marks a text cut to kMaxDetailText bytes (or cut already in the trace).
constexpr std::string_view kCutMark = "...";

void AppendHex(unsigned char byte, std::string* out) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out->append(hex);
}

// Escapes text for a history line: backslash as "\\", a byte outside
// printable ASCII (and the blank too, when !keep_blank) as "\xNN", the quote
// as "\"" when quoted. The file stays plain ASCII, one event a line, and a
// board's bytes cannot drive the terminal of whoever reads it.
std::string Escape(std::string_view text, bool cut, bool quoted) {
  if (text.size() > kMaxDetailText) {
    text = text.substr(0, kMaxDetailText);
    cut = true;
  }
  std::string out;
  if (quoted) out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool blank_ok = quoted && byte == ' ';
    if (byte == '\\' || (quoted && byte == '"')) {
      out.push_back('\\');
      out.push_back(c);
    } else if ((byte > ' ' && byte < 0x7f) || blank_ok) {
      out.push_back(c);
    } else {
      AppendHex(byte, &out);
    }
  }
  if (quoted) out.push_back('"');
  if (cut) out.append(kCutMark);
  return out;
}

}  // namespace

HistoryTail ReadHistoryTail(std::string_view tail, bool from_file_start) {
  HistoryTail result;
  if (tail.empty()) return result;
  if (tail.back() != '\n') {
    // A line cut short (by a full disk, say): its meaning is unknown.
    result.ends_open = true;
    return result;
  }
  tail.remove_suffix(1);
  const std::size_t lf = tail.rfind('\n');
  if (lf == std::string_view::npos && !from_file_start) return result;
  std::string_view line = lf == std::string_view::npos ? tail : tail.substr(lf + 1);
  // "TIME WORD[ DETAILS]"
  const std::size_t word_at = line.find(' ');
  if (word_at == std::string_view::npos) return result;
  line.remove_prefix(word_at + 1);
  const std::size_t details_at = line.find(' ');
  result.word = line.substr(0, details_at);
  if (details_at != std::string_view::npos) result.details = line.substr(details_at + 1);
  return result;
}

TraceWatcher::TraceWatcher(const HistoryTail& previous)
    : previous_(previous), paused_(previous.word == kSwitchOff) {
  line_.reserve(kMaxTraceLine);
}

void TraceWatcher::Feed(std::string_view bytes, std::vector<Event>* events) {
  for (char c : bytes) {
    if (c == '\n' && after_cr_) {
      // Not cut: the CR is the line's last byte held. Cut: it was dropped.
      if (!line_cut_) line_.pop_back();
      OnLine(line_, events);
      line_.clear();
      line_cut_ = false;
      after_cr_ = false;
      continue;
    }
    if (line_.size() < kMaxTraceLine) {
      line_.push_back(c);
    } else {
      line_cut_ = true;
    }
    after_cr_ = c == '\r';
  }
}

void TraceWatcher::OnLine(std::string_view line, std::vector<Event>* events) {
  if (!line.empty()) {
    last_line_.assign(line);
    last_line_cut_ = line_cut_;
  }
  if (line_cut_) return;
  if (line.starts_with(kConnectPrefix) && address_.empty()) {
    line.remove_prefix(kConnectPrefix.size());
    address_ = Escape(line, false, false);
  } else if (line == kSwitchOnLine) {
    if (!announced_) {
      Announce(events);
      if (paused_) events->push_back({kSwitchOn, ""});
    }
  } else if (line == kSwitchOffLine) {
    switch_off_seen_ = true;
    if (!announced_) {
      // Paused and still off: a quiet run.
      if (paused_) {
        announced_ = true;
        return;
      }
      Announce(events);
    }
    events->push_back({kSwitchOff, ""});
  } else if (line == kMotionLine) {
    if (!motion_) events->push_back({kMotionSeen, ""});
    motion_ = true;
  } else if (line == kNoMotionLine) {
    if (motion_) events->push_back({kMotionCleared, ""});
    motion_ = false;
  } else if (line == kSoundLine) {
    events->push_back({kAlarmStarted, ""});
  }
}

void TraceWatcher::Announce(std::vector<Event>* events) {
  announced_ = true;
  events->push_back({kStart, address_});
}

std::string TraceWatcher::EndDetails(int status) const {
  return "status=" + std::to_string(status) + " last=" + Escape(last_line_, last_line_cut_, true);
}

void TraceWatcher::End(const RunEnd& end, std::vector<Event>* events) {
  // A trace that ends inside a line: that part is its last line.
  if (!line_.empty()) {
    std::string_view rest = line_;
    if (after_cr_ && !line_cut_) rest.remove_suffix(1);
    if (!rest.empty()) {
      last_line_.assign(rest);
      last_line_cut_ = line_cut_;
    }
    line_.clear();
  }
  const bool orderly = end.status == 0 && !end.signalled && switch_off_seen_ && !last_line_cut_ &&
                       last_line_ == kReleaseLine;
  if (orderly) return;
  const std::string details = EndDetails(end.status);
  if (end.signalled || end.stop_asked) {
    events->push_back({kStopped, details});
    return;
  }
  if (!announced_) {
    if (previous_.word == kBoardLost && previous_.details == details) return;
    Announce(events);
  }
  events->push_back({kBoardLost, details});
}

std::string TimeStamp(const LocalTime& time) {
  const int offset_minutes = std::abs(time.utc_offset_seconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.year,
                time.month, time.day, time.hour, time.minute, time.second,
                time.utc_offset_seconds < 0 ? '-' : '+', offset_minutes / 60, offset_minutes % 60);
  return text;
}

std::string HistoryLine(const LocalTime& time, const Event& event) {
  std::string line = TimeStamp(time);
  line.push_back(' ');
  line.append(event.word);
  if (!event.details.empty()) line.append(" ").append(event.details);
  line.push_back('\n');
  return line;
}

}  // namespace history
