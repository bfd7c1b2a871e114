// The global link UDP for in-process tests, as link setup leaves it, over a
// scripted board. A link left behind by a test that stopped is dropped by the
// next createLink, so tests need no clean-up of their own. Header-only.
#pragma once

#include <memory>

#include "link/exchange.h"
#include "link/status_trace.h"
#include "support/scripted_network.h"

namespace testing_support {

// A ScriptedNetworkEnv whose UDP is connected to 127.0.0.1:8888 through the
// env's first board, with the status trace installed after the connection,
// so the trace starts empty.
class ScriptedLinkEnv : public ScriptedNetworkEnv {
 public:
  explicit ScriptedLinkEnv(
      std::unique_ptr<ScriptedDatagramSocket> first = std::make_unique<ScriptedDatagramSocket>())
      : ScriptedNetworkEnv(std::move(first)) {
    createLink();
    UDP->Connect("127.0.0.1", "8888");
    UDP->OnStatus = TMyEventObject::MyStatus;
  }
};

}  // namespace testing_support
