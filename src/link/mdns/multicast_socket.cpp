/*
 * Opens one mDNS socket and moves raw datagrams through it with socket calls that asio does not
 * wrap. open() creates the socket, sets its options, binds it and makes it non-blocking, and only
 * then joins the group, so a socket that failed an earlier step holds no membership.
 * join_interfaces() can be called again later; it keeps interfaces_, the list that send() walks.
 * receive() reads one datagram without waiting and takes its arrival interface from the
 * packet-info data that set_socket_options() turned on.
 */
#include "link/mdns/multicast_socket.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace zento::link::mdns {

namespace {

constexpr int kMulticastHops = 255;  // what responders check that a packet came from the link
// Room for a burst: at the 12,000 packets a second of a flood, the default buffer of about 200 KB
// holds a few milliseconds, so any pause of the browser's thread would drop the packets behind it,
// a headset's announcement among them. The kernel caps it at net.core.rmem_max.
constexpr int kReceiveBuffer = 4 << 20;

in_addr group_v4() {
  in_addr group{};
  group.s_addr = htonl(0xE00000FB);  // 224.0.0.251
  return group;
}

// Value-initialised, so every byte not set here stays zero.
in6_addr group_v6() {
  in6_addr group{};
  group.s6_addr[0] = 0xFF;
  group.s6_addr[1] = 0x02;
  group.s6_addr[15] = 0xFB;  // ff02::fb
  return group;
}

// Reads errno, so it must run straight after the failing call, before anything else can overwrite
// it.
std::string last_error() { return std::error_code(errno, std::system_category()).message(); }

template <class T>
bool set_option(int fd, int level, int name, const T& value) {
  // The option is passed by address with its own size, so T must be exactly the type the option
  // expects: an int flag, ip_mreqn, ipv6_mreq, or the unsigned index for IPV6_MULTICAST_IF.
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

int address_family(MulticastSocket::Family family) { return family == MulticastSocket::Family::V4 ? AF_INET : AF_INET6; }

const char* family_name(MulticastSocket::Family family) { return family == MulticastSocket::Family::V4 ? "IPv4" : "IPv6"; }

// The indexes of the interfaces that are up, multicast-capable and have an address of `family`.
std::vector<unsigned> multicast_interfaces(int family) {
  std::vector<unsigned> out;
  ifaddrs* list = nullptr;
  // If the list cannot be read, no interface is returned, so nothing gets joined.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The list holds one entry per address, so an interface with two IPv6 addresses appears twice;
    // its index is kept only once. if_nametoindex gives 0 on failure, and that entry is skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
    if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_MULTICAST)) continue;
    unsigned index = ::if_nametoindex(entry->ifa_name);
    if (index != 0 && std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
  }
  ::freeifaddrs(list);
  return out;
}

bool set_socket_options(int fd, MulticastSocket::Family family) {
  const int on = 1;
  // A refused enlargement is only logged; the socket keeps working with the default buffer.
  if (!set_option(fd, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer)) {
    ZLOG_DEBUG(log::targets::kMdns, "Cannot enlarge the mDNS receive buffer: {}", last_error());
  }
  // The && chain stops at the first refused option, so errno still describes that option when
  // open() reports it.
  bool ok = set_option(fd, SOL_SOCKET, SO_REUSEADDR, on) && set_option(fd, SOL_SOCKET, SO_REUSEPORT, on);
  if (family == MulticastSocket::Family::V4) {
    return ok && set_option(fd, IPPROTO_IP, IP_PKTINFO, on) && set_option(fd, IPPROTO_IP, IP_MULTICAST_LOOP, on) &&
           set_option(fd, IPPROTO_IP, IP_MULTICAST_TTL, kMulticastHops);
  }
  // IPV6_V6ONLY keeps IPv4 traffic on the shared port out of this socket, since the IPv4 socket
  // already receives it. Packet info is enabled for both families so that receive() can fill
  // interface_index.
  return ok && set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, on) && set_option(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, on) &&
         set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on) &&
         set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, kMulticastHops);
}

}  // namespace

Result<MulticastSocket, std::string> MulticastSocket::open(asio::io_context& context, Family family) {
  asio::ip::udp::socket socket(context);
  std::error_code error;
  socket.open(family == Family::V4 ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
  if (error) return Err{fmt::format("cannot open an {} socket: {}", family_name(family), error.message())};
  if (!set_socket_options(socket.native_handle(), family)) {
    return Err{fmt::format("cannot set the options of the {} socket: {}", family_name(family), last_error())};
  }
  // Bound to the wildcard address so that group traffic arriving on any interface reaches this
  // socket.
  auto any = family == Family::V4 ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::address(asio::ip::address_v6::any());
  socket.bind({any, kMdnsPort}, error);
  if (error) return Err{fmt::format("cannot bind the {} socket to port {}: {}", family_name(family), kMdnsPort, error.message())};
  socket.non_blocking(true, error);
  if (error) return Err{fmt::format("cannot make the {} socket non-blocking: {}", family_name(family), error.message())};
  MulticastSocket opened(std::move(socket), family);
  // A failed join is only logged, so a socket with no joined interface still opens, and its send()
  // then sends nothing.
  opened.join_interfaces();
  return opened;
}

void MulticastSocket::join_interfaces() {
  int fd = socket_.native_handle();
  for (unsigned index : multicast_interfaces(address_family(family_))) {
    // Indexes already joined are skipped, so a repeated call adds only the interfaces that are
    // new.
    if (std::find(interfaces_.begin(), interfaces_.end(), index) != interfaces_.end()) continue;
    bool joined = false;
    if (family_ == Family::V4) {
      ip_mreqn request{};
      request.imr_multiaddr = group_v4();
      request.imr_ifindex = static_cast<int>(index);
      joined = set_option(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
    } else {
      ipv6_mreq request{};
      request.ipv6mr_multiaddr = group_v6();
      request.ipv6mr_interface = index;
      joined = set_option(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
    }
    // EADDRINUSE means this socket is already a member on that interface, so the index is recorded
    // as joined.
    if (joined || errno == EADDRINUSE) {
      interfaces_.push_back(index);
    } else {
      ZLOG_DEBUG(log::targets::kMdns, "Cannot join the {} mDNS group on interface {}: {}", family_name(family_), index, last_error());
    }
  }
}

// The outgoing interface is a socket setting, so each packet is sent only after its own interface
// is selected. A failure is logged per interface and the loop moves on to the next one.
void MulticastSocket::send(std::span<const std::uint8_t> packet) {
  int fd = socket_.native_handle();
  for (unsigned index : interfaces_) {
    bool chosen = false;
    ssize_t sent = -1;
    if (family_ == Family::V4) {
      ip_mreqn out{};
      out.imr_ifindex = static_cast<int>(index);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(kMdnsPort);
      to.sin_addr = group_v4();
      chosen = set_option(fd, IPPROTO_IP, IP_MULTICAST_IF, out);
      if (chosen) sent = ::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(kMdnsPort);
      to.sin6_addr = group_v6();
      // For the link-scoped group, the scope id also names the interface to send on.
      to.sin6_scope_id = index;
      chosen = set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
      if (chosen) sent = ::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // When selecting the interface failed, sent stays -1, so the logged errno comes from
    // setsockopt.
    if (sent < 0) {
      ZLOG_DEBUG(log::targets::kMdns, "Cannot send an {} mDNS query on interface {}: {}", family_name(family_), index, last_error());
    }
  }
}

std::optional<ReceivedPacket> MulticastSocket::receive(std::span<std::uint8_t> buffer) {
  sockaddr_storage from{};
  iovec part{buffer.data(), buffer.size()};
  // Sized to hold either kind of packet info and aligned for cmsghdr, as CMSG_FIRSTHDR requires.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
  if (received < 0) {
    // EAGAIN only means nothing is queued, so it is not logged; either way the caller gets
    // nothing.
    if (errno != EAGAIN && errno != EWOULDBLOCK) ZLOG_DEBUG(log::targets::kMdns, "mDNS receive failed: {}", last_error());
    return std::nullopt;
  }
  ReceivedPacket packet;
  packet.size = static_cast<std::size_t>(received);
  // On truncation, size counts only the bytes copied into the buffer.
  packet.truncated = (message.msg_flags & MSG_TRUNC) != 0;
  if (from.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
    packet.source = asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
    packet.source_port = ntohs(v4->sin_port);
  } else if (from.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
    // The scope id is kept so that a link-local sender's address still names the interface it came
    // from.
    packet.source = asio::ip::address_v6(bytes, v6->sin6_scope_id);
    packet.source_port = ntohs(v6->sin6_port);
  }
  // If no packet info arrives, interface_index stays 0.
  for (cmsghdr* part_info = CMSG_FIRSTHDR(&message); part_info != nullptr; part_info = CMSG_NXTHDR(&message, part_info)) {
    if (part_info->cmsg_level == IPPROTO_IP && part_info->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(part_info), sizeof info);
      packet.interface_index = static_cast<unsigned>(info.ipi_ifindex);
    } else if (part_info->cmsg_level == IPPROTO_IPV6 && part_info->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(part_info), sizeof info);
      packet.interface_index = info.ipi6_ifindex;
    }
  }
  return packet;
}

}  // namespace zento::link::mdns
