#include "link/mdns/sender_budget.h"

namespace zento::link::mdns {

void SenderBudget::renew(Spent& spent, Clock::time_point now) {
  if (now - spent.period_start >= kPeriod) spent = Spent{now, 0};
}

// The sender's entry, made if there is room; null when there is none.
SenderBudget::Spent* SenderBudget::sender_entry(const asio::ip::address& sender, Clock::time_point now) {
  if (auto found = senders_.find(sender); found != senders_.end()) return &found->second;
  // Senders whose period ended make room, swept once a period: a crowd of new addresses would
  // otherwise sweep the whole table at every packet.
  if (senders_.size() >= kMaxSenders && now - swept_ >= kPeriod) {
    std::erase_if(senders_, [&](const auto& entry) { return now - entry.second.period_start >= kPeriod; });
    swept_ = now;
  }
  if (senders_.size() >= kMaxSenders) return nullptr;
  return &senders_.emplace(sender, Spent{now, 0}).first->second;
}

bool SenderBudget::admit(const asio::ip::address& sender, std::size_t new_services, Clock::time_point now) {
  renew(overall_, now);
  Spent* spent = sender_entry(sender, now);
  if (spent) renew(*spent, now);
  const bool owed = spent && spent->services + new_services <= kServicesOfEverySender;
  if (!owed && overall_.services >= kServicesOverall) return false;
  if (spent) spent->services += new_services;
  overall_.services += new_services;
  return true;
}

}  // namespace zento::link::mdns
