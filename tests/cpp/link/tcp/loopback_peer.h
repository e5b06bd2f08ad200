// The device end of a test connection: a plain blocking socket on 127.0.0.1 or ::1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento::testing {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(bool ipv6 = false);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Takes the next pending connection; a client's connect completes before this through the backlog.
  void accept();
  void send(const std::vector<std::uint8_t>& bytes);
  // Reads whatever is there within `timeout_ms`.
  std::vector<std::uint8_t> receive(int timeout_ms = 1000);
  void close_connection();
  // Shrinks the receive buffer and stops reading, so the client's sends eventually block.
  void stop_reading();

 private:
  int listener_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zento::testing
