/*
 * Holds the global socket UDP and the two halves of an exchange: p2a_sendStr frames a payload and
 * transmits it, and p2a_getStr receives one reply and unframes it. Every step writes its trace
 * line before it acts. An exception from the socket stops the program. createLink must run before
 * any exchange, because UDP is used without a null check.
 */
#include "link/exchange.h"

#include <exception>

#include "link/packet.h"
#include "link/stop.h"
#include "platform/console.h"

TUDPBlockSocket* UDP = nullptr;

void createLink() {
  if (UDP != nullptr) {
    // Clearing the status hook before deleting keeps the old socket's close report out of the
    // trace.
    UDP->OnStatus = nullptr;
    delete UDP;
  }
  UDP = new TUDPBlockSocket;
}

void releaseLink() {
  delete UDP;
  UDP = nullptr;
}

void p2a_sendStr(const std::string& s) {
  platform::WriteLine("@p2a_sendStr: s=" + s);
  std::string packet;
  p2a_i_encodePacket(s, packet);
  p2a_i_xmitPacket(packet);
}

void p2a_i_xmitPacket(const std::string& packet) {
  platform::WriteLine("@p2a_i_xmitPacket: packet=" + packet);
  try {
    // A send error is only recorded; the receive that follows finds no reply.
    UDP->SendString(packet);
  } catch (const std::exception&) {
    stopProgram("@p2a_i_xmitPacket: SendString Failed. LastError=" +
                std::to_string(UDP->LastError()));
  }
}

bool p2a_getStr(std::string& s) {
  platform::WriteLine("@p2a_getStr");
  // Cleared first, so a refused reply returns s empty and not stale.
  s.clear();
  std::string packet;
  p2a_i_recvPacket(packet);
  if (!p2a_i_decodePacket(packet, s)) {
    platform::WriteLine("  decodePacket returned false to getstr");
    return false;
  }
  return true;
}

bool p2a_i_recvPacket(std::string& packet) {
  platform::WriteLine("@p2a_i_recvPacket");
  try {
    packet = UDP->RecvString(RECEIVETIMEOUT_MS);
  } catch (const std::exception&) {
    stopProgram("@p2a_i_recvPacket: recvString error. LastError=" +
                std::to_string(UDP->LastError()));
  }
  return true;
}
