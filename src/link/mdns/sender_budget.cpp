#include "link/mdns/sender_budget.h"

namespace zento::link::mdns {

bool SenderBudget::admit(const asio::ip::address& sender, Clock::time_point now) {
  auto spent = spent_.find(sender);
  if (spent == spent_.end()) {
    // Senders whose period ended make room, swept once a period: a crowd of new addresses would
    // otherwise sweep the whole table at every packet.
    if (spent_.size() >= kMaxSenders && now - swept_ >= kPeriod) {
      std::erase_if(spent_, [&](const auto& entry) { return now - entry.second.period_start >= kPeriod; });
      swept_ = now;
    }
    if (spent_.size() >= kMaxSenders) return true;
    spent_.emplace(sender, Spent{now, 1});
    return true;
  }
  if (now - spent->second.period_start >= kPeriod) {
    spent->second = Spent{now, 1};
    return true;
  }
  return ++spent->second.packets <= kPacketsPerPeriod;
}

}  // namespace zento::link::mdns
