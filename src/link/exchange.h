// One payload to the board and one back, over the global socket UDP.
//
// Names in the trace. The trace is read by people, by the e2e transcripts and
// by tools/history, so the words it prints must never change, and with them
// the names of the functions that print them: each of these functions writes
// "@" and its own name on entry (the checksum's line has no "@"):
//   link/exchange.h      p2a_sendStr, p2a_i_xmitPacket, p2a_getStr, p2a_i_recvPacket
//   link/packet.h        p2a_i_getPacketLen, p2a_i_computeChecksum, p2a_i_encodePacket
//   commands/commands.h  isSwitchOn, isMotionDetected, ledOn, ledOff, sendAliveMsg
//   alarm/alarm.h        playSound
// and link/status_trace.cc prints the THookSocketReason names (HR_Connect,
// HR_SocketClose, ...). One word differs from its function on purpose: the
// decoder p2a_i_decodePacket prints "@p2a_i_decode4Packet", the word the
// trace has always had; transcripts and the tools read that word, so neither
// the word nor the function is to be "fixed" to match the other.
//
// Names in the code. Each naming style says where a name comes from:
// - lowerCamelCase with the p2a_ prefixes, and the command names above: the
//   trace's own words; never renamed.
// - ALLCAPS constants, T-prefixed types and their CamelCase members (UDP,
//   DEFAULTADDRESS, DEFAULTPORT, RECEIVETIMEOUT_MS, CYCLEPAUSE, MAXPACKETLEN,
//   MINPACKETLEN, MINUTESBETWEENSOUND, SOUNDFILE, TUDPBlockSocket with
//   OnStatus and LastError, THookSocketReason, TMyEventObject with MyStatus,
//   MyCallBack, TSoundSchedule): the program's historic names, kept as they
//   are.
// - the program's other functions (initializeComm, runSupervisor,
//   stopProgram, isWholeNumber, createLink, ...): lowerCamelCase, like their
//   neighbours.
// - everything else, platform/ and the support code included: .clang-format
//   and Google style, kConstants and CamelCase types and functions.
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
