#include "hostile_board.h"

#include <chrono>

namespace reliability {
namespace {

constexpr std::chrono::minutes kLongestService{2};

}  // namespace

std::unique_ptr<HostileBoard> HostileBoard::Open(const boardsim::Scenario& scenario,
                                                 SpoiledReplies spoiled, std::uint16_t port,
                                                 std::string* error) {
  boardsim::BoardConfig config;
  config.port = port;
  config.scenario = scenario;
  config.idle_timeout = kLongestService;
  config.time_limit = kLongestService;
  config.ends_when_finished = false;
  config.listens_on_other_address = true;
  config.replaced = std::move(spoiled);
  auto board = boardsim::Board::Open(config, error);
  if (!board) return nullptr;
  return std::unique_ptr<HostileBoard>(new HostileBoard(std::move(board)));
}

void HostileBoard::Stop() {
  board_->Stop();
  board_->Wait();
}

}  // namespace reliability
