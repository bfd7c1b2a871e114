// One payload to the board and one back, over the global socket UDP.
//
// The trace's words and the naming rule of all code: src/README.md.
#pragma once

#include <string>

#include "platform/udp_block_socket.h"

// The link to the board: made by link setup through createLink and kept for
// the whole run. It lives on the heap and only releaseLink destroys it, so no
// destructor runs when the process ends: after a stop the link is left for
// the OS to close, without a trace line after the stop's message.
extern TUDPBlockSocket* UDP;

// Makes UDP a new, unconnected socket. A link left behind by an earlier stop
// (only in-process tests live on after one) is dropped first without any
// trace, so a new run never needs the old one cleared away.
void createLink();

// Destroys UDP, which reports HR_SocketClose once more, and leaves it empty.
void releaseLink();

// How long each wait for a reply datagram lasts.
inline constexpr int RECEIVETIMEOUT_MS = 1000;

// Frames s and sends it as one datagram.
void p2a_sendStr(const std::string& s);

// Takes the next reply line and unframes it. False, with s empty, when no
// valid packet came.
bool p2a_getStr(std::string& s);

void p2a_i_xmitPacket(const std::string& packet);

// The next reply line, empty when nothing came. Always true.
bool p2a_i_recvPacket(std::string& packet);
