/*
 * Plays a device's end of a TCP connection on loopback: the constructor binds a listener to a
 * system-chosen port, accept takes one connection at a time, and the other calls act on that
 * connection.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zento::testing {

LoopbackPeer::LoopbackPeer(bool ipv6) {
  listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // The zero port lets the system pick a free one, which getsockname then reports.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ::listen(listener_, 4);
}

LoopbackPeer::~LoopbackPeer() {
  if (conn_ >= 0) ::close(conn_);
  ::close(listener_);
}

void LoopbackPeer::accept() {
  // Closes any earlier connection first, so its descriptor is not left open.
  if (conn_ >= 0) ::close(conn_);
  conn_ = ::accept(listener_, nullptr, nullptr);
}

void LoopbackPeer::send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Loops over partial sends. MSG_NOSIGNAL makes a send to a closed peer fail and throw instead
    // of raising SIGPIPE.
    ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("peer send failed");
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> LoopbackPeer::receive(int timeout_ms) {
  std::vector<std::uint8_t> out;
  pollfd p{conn_, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    std::uint8_t buf[4096];
    ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
    // After the first data only 50 ms more is waited, so the call returns soon after the sender
    // pauses.
    timeout_ms = 50;
  }
  return out;
}

void LoopbackPeer::close_connection() {
  ::close(conn_);
  // -1 marks no connection, so accept and the destructor skip closing it.
  conn_ = -1;
}

void LoopbackPeer::stop_reading() {
  int small = 4096;
  ::setsockopt(conn_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

}  // namespace zento::testing
