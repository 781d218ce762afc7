/*
 * Walks the list from getifaddrs, copies each link-layer entry into an owned value, frees the
 * list, then sorts by kernel index and drops the index.
 */
#include "platform/machine.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tobrin::platform {

Result<std::vector<NetworkInterface>> network_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(std::string("network interfaces: ") + std::strerror(errno), ErrorKind::kIo);
  struct Indexed {
    int index;
    NetworkInterface nic;
  };
  std::vector<Indexed> found;
  // The link-layer entries carry the hardware address; one per interface.
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An entry may have no address at all, so the null test must come first. IPv4 and IPv6 entries
    // are skipped, as they would list the same interface again.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    NetworkInterface nic;
    nic.name = a->ifa_name;
    nic.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // The reported length is capped at the array's size; an Ethernet address gives 6 bytes, and a
    // length of 0 leaves the vector empty.
    std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
    nic.hardware_address.assign(ll->sll_addr, ll->sll_addr + len);
    found.push_back({ll->sll_ifindex, std::move(nic)});
  }
  ::freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(), [](const Indexed& a, const Indexed& b) { return a.index < b.index; });
  std::vector<NetworkInterface> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.nic));
  return out;
}

std::string machine_identifier() { return ""; }

}  // namespace tobrin::platform
