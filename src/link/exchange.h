// One payload to the board and one back, over the global socket UDP.
#pragma once

#include <string>

#include "platform/udp_block_socket.h"

// The link to the board, made by link setup and kept for the whole run.
extern TUDPBlockSocket* UDP;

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
