// Writes the socket's status events to the trace, one line per event:
// "  HR_Connect: 127.0.0.1:8888". The reason names are the trace's own words
// (see src/README.md).
#pragma once

#include <string_view>

#include "platform/udp_block_socket.h"

// The printed name of a status reason.
std::string_view reasonName(THookSocketReason reason);

class TMyEventObject {
 public:
  // Installed as the socket's OnStatus; needs no instance.
  static void MyStatus(TUDPBlockSocket* Sender, THookSocketReason Reason, std::string_view Value);
};

// Names the callback's owner; never needs to exist as an instance.
extern TMyEventObject* MyCallBack;
