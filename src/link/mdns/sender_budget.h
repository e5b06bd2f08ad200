// How many packets of each sender the browser reads. A responder sends a few packets a second (its
// announcements, and an answer to each query it hears); a peer that sends thousands would make the
// browser parse, cache and report its packets while a headset's announcement waits in the socket
// behind them or is dropped with its overflow. Each sender may have kPacketsPerPeriod packets read
// per period; the rest of its packets in that period are dropped unread, which costs next to
// nothing, so the packets of every other sender are read as they come.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace zento::link::mdns {

class SenderBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kPacketsPerPeriod = 100;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(1);
  // Senders told apart at once; packets of more senders than that in one period are all read.
  static constexpr std::size_t kMaxSenders = 1024;

  // Whether the packet of `sender` heard at `now` is read; it counts against the sender's budget.
  bool admit(const asio::ip::address& sender, Clock::time_point now);

 private:
  struct Spent {
    Clock::time_point period_start;
    std::size_t packets;
  };

  std::unordered_map<asio::ip::address, Spent> spent_;
  Clock::time_point swept_{};  // when the senders of ended periods were last dropped
};

}  // namespace zento::link::mdns
