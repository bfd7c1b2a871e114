#include "instant_board.h"

#include "boardsim/framing.h"
#include "boardsim/scenario.h"

namespace bench {
namespace {

using std::chrono::milliseconds;

// No run needs longer; the board stops serving then whatever happens.
constexpr milliseconds kLongestServe{60000};

// Answered at once, except the LED-off request after the switch-off answer,
// which gets no reply.
boardsim::Scenario Instant(int cycles) {
  boardsim::Scenario scenario = boardsim::AnswerAtOnce(cycles);
  scenario.faults.push_back(
      {.cycle = cycles + 1, .code = boardsim::kLedOff, .kind = boardsim::FaultKind::kDrop});
  return scenario;
}

}  // namespace

std::unique_ptr<InstantBoard> InstantBoard::Open(int cycles, std::string* error) {
  boardsim::BoardConfig config;
  config.scenario = Instant(cycles);
  config.idle_timeout = kLongestServe;
  config.time_limit = kLongestServe;
  // Whatever comes after the silent request is noted too.
  config.ends_when_finished = false;
  auto board = boardsim::Board::Open(config, error);
  if (!board) return nullptr;
  return std::unique_ptr<InstantBoard>(new InstantBoard(std::move(board)));
}

InstantBoard::InstantBoard(std::unique_ptr<boardsim::Board> board) : board_(std::move(board)) {
  board_->OnRequest([this](const boardsim::Request& request) { Note(request); });
}

std::vector<Request> InstantBoard::Stop() {
  board_->Stop();
  board_->Wait();
  return requests_;
}

void InstantBoard::Note(const boardsim::Request& request) {
  requests_.push_back({Clock::now(), boardsim::CommandCode(request.bytes).value_or(0)});
  if (requests_.back().code == boardsim::kSwitchQuery) {
    ++cycle_;
    if (on_cycle_) on_cycle_(cycle_);
  }
}

}  // namespace bench
