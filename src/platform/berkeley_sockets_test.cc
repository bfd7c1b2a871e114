#include "platform/berkeley_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::AddressFamily;
using platform::SocketAddress;

// A getaddrinfo that answers every name with a list of entries of the given
// families (none when empty), or fails with lookup_error; and its release.
struct FakeLookup {
  std::vector<int> families;
  int lookup_error = 0;
  std::vector<sockaddr_storage> addresses;
  std::vector<addrinfo> entries;
  int releases = 0;

  int operator()(const char*, const char*, const addrinfo*, addrinfo** found) {
    if (lookup_error != 0) return lookup_error;
    addresses.assign(families.size(), sockaddr_storage{});
    entries.assign(families.size(), addrinfo{});
    for (std::size_t i = 0; i < families.size(); ++i) {
      // The last byte of each address tells the entries apart.
      SocketAddress address{
          .family = families[i] == AF_INET6 ? AddressFamily::kIPv6 : AddressFamily::kIPv4,
          .port = 0};
      address.bytes[families[i] == AF_INET6 ? 15 : 3] = static_cast<std::uint8_t>(i + 1);
      platform::ToSockaddr(address, &addresses[i]);
      addresses[i].ss_family = static_cast<decltype(addresses[i].ss_family)>(families[i]);
      entries[i].ai_family = families[i];
      entries[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
      entries[i].ai_next = i + 1 < families.size() ? &entries[i + 1] : nullptr;
    }
    *found = entries.empty() ? nullptr : entries.data();
    return 0;
  }
};

// The first IPv4 answer wins, else the first IPv6 one; with neither (or a
// failed lookup) the result is kErrAddrNotAvail and the address is left as
// it was. Whatever the lookup handed out is released once.
TEST(LookupHostAddress, TakesTheFirstIPv4AnswerElseTheFirstIPv6One) {
  struct Case {
    const char* name;
    std::vector<int> families;
    int lookup_error;
    int result;
    std::size_t chosen;  // 1-based entry taken, when the result is kSocketOk
  };
  const Case cases[] = {
      {"IPv4 only", {AF_INET}, 0, platform::kSocketOk, 1},
      {"IPv6 before IPv4", {AF_INET6, AF_INET, AF_INET}, 0, platform::kSocketOk, 2},
      {"IPv6 only", {AF_INET6, AF_INET6}, 0, platform::kSocketOk, 1},
      {"no IP answer", {AF_UNSPEC}, 0, platform::kErrAddrNotAvail, 0},
      {"no answer", {}, 0, platform::kErrAddrNotAvail, 0},
      {"lookup failed", {AF_INET}, EAI_NONAME, platform::kErrAddrNotAvail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLookup lookup;
    lookup.families = c.families;
    lookup.lookup_error = c.lookup_error;
    const SocketAddress before{.family = AddressFamily::kIPv4, .bytes = {9, 9, 9, 9}, .port = 7};
    SocketAddress address = before;
    EXPECT_EQ(platform::LookupHostAddress(
                  "board", &address,
                  [&](const char* name, const char* service, const addrinfo* hints,
                      addrinfo** found) { return lookup(name, service, hints, found); },
                  [&](addrinfo*) { ++lookup.releases; }),
              c.result);
    EXPECT_EQ(lookup.releases, c.lookup_error == 0 ? 1 : 0);
    if (c.result != platform::kSocketOk) {
      EXPECT_EQ(address, before);
      continue;
    }
    const bool ipv6 = c.families[c.chosen - 1] == AF_INET6;
    EXPECT_EQ(address.family, ipv6 ? AddressFamily::kIPv6 : AddressFamily::kIPv4);
    EXPECT_EQ(address.bytes[ipv6 ? 15 : 3], c.chosen);
  }
}

}  // namespace
