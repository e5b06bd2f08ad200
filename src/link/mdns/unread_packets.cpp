/*
 * Queues packets in arrival order under a byte budget: push adds at the back and drops the oldest,
 * and pop hands out the oldest. Both keep bytes_ equal to the total size of the queued packets.
 */
#include "link/mdns/unread_packets.h"

#include <utility>

namespace zento::link::mdns {

UnreadPackets::GaveWay UnreadPackets::push(Packet packet) {
  GaveWay gave_way;
  bytes_ += packet.bytes.size();
  packets_.push_back(std::move(packet));
  // The new packet can go too: one larger than kMaxBytes leaves the queue empty and bytes_ at 0.
  while (bytes_ > kMaxBytes) {
    const Packet& oldest = packets_.front();
    ++gave_way.packets;
    gave_way.names.insert(gave_way.names.end(), oldest.names.begin(), oldest.names.end());
    bytes_ -= oldest.bytes.size();
    packets_.pop_front();
  }
  return gave_way;
}

std::optional<UnreadPackets::Packet> UnreadPackets::pop() {
  if (packets_.empty()) return std::nullopt;
  Packet oldest = std::move(packets_.front());
  packets_.pop_front();
  bytes_ -= oldest.bytes.size();
  return oldest;
}

}  // namespace zento::link::mdns
