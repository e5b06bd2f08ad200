#include "link/mdns/browse_subscription.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/log_throttle.h"

namespace zento::link::mdns {

namespace {

const std::string& service_type_of(const BrowseEvent& event) {
  return std::visit(
      [](const auto& e) -> const std::string& {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ServiceResolved>) {
          return e.info.service_type;
        } else {
          return e.service_type;
        }
      },
      event);
}

}  // namespace

std::pair<BrowseSubscription, BrowseSubscription::Events> BrowseSubscription::open(std::uint64_t id, std::string service_type,
                                                                                   const ServiceCache& cache) {
  auto [sender, receiver] = core::bounded_queue<BrowseEvent>(kEventCapacity);
  BrowseSubscription subscription(id, std::move(service_type), std::move(sender));
  subscription.send_or_drop(SearchStarted{subscription.service_type_});
  for (const ServiceInfo& info : cache.resolved(subscription.service_type_)) subscription.wait_to_tell(info.fullname, cache);
  subscription.hand_out(cache);
  return {std::move(subscription), std::move(receiver)};
}

void BrowseSubscription::publish(const std::vector<BrowseEvent>& events, const ServiceCache& cache,
                                 const std::vector<std::string>& heard_again) {
  for (const std::string& fullname : heard_again) {
    if (waiting_.contains(folded_name(fullname))) wait_to_tell(fullname, cache);
  }
  for (const BrowseEvent& event : events) {
    if (!same_name(service_type_of(event), service_type_)) continue;
    if (const auto* resolved = std::get_if<ServiceResolved>(&event)) {
      wait_to_tell(resolved->info.fullname, cache);
    } else {
      send_or_drop(event);
    }
  }
  hand_out(cache);
}

// A service told makes room for the next. One to be told again waits for the next packet, the next
// service told or the daemon's next tick: its report was dropped for want of room on its way, and
// handing it out at once would only have it dropped again.
void BrowseSubscription::acknowledge(const std::string& fullname, bool told, const ServiceCache& cache) {
  if (outstanding_ > 0) --outstanding_;
  if (told) return hand_out(cache);
  wait_to_tell(fullname, cache);
}

void BrowseSubscription::stop() { send_or_drop(SearchStopped{service_type_}); }

// A service that waits already is told as it is when its turn comes; one heard again since it
// began to wait goes ahead, and its place among the services heard once is left empty.
void BrowseSubscription::wait_to_tell(const std::string& fullname, const ServiceCache& cache) {
  const bool again = cache.heard_again(fullname);
  auto [waiting, added] = waiting_.try_emplace(folded_name(fullname), again);
  if (!added) {
    if (!again || waiting->second) return;
    waiting->second = true;
  }
  (again ? heard_again_ : heard_once_).push_back(fullname);
  // Names the cache pushed out wait no more: the backlog stays within what the cache holds.
  if (heard_again_.size() + heard_once_.size() > 2 * ServiceCache::kMaxServices) forget_what_the_cache_forgot(cache);
}

void BrowseSubscription::hand_out(const ServiceCache& cache) {
  while (outstanding_ < kOutstanding) {
    const bool again = !heard_again_.empty();
    auto& names = again ? heard_again_ : heard_once_;
    if (names.empty()) return;
    auto waiting = waiting_.find(folded_name(names.front()));
    if (waiting != waiting_.end() && waiting->second == again) {
      if (auto info = cache.resolved_info(names.front())) {
        if (!sender_.try_send(ServiceResolved{std::move(*info)})) return;  // full of other events, or closed: it waits
        ++outstanding_;
      }
      waiting_.erase(waiting);
    }
    names.pop_front();
  }
}

void BrowseSubscription::forget_what_the_cache_forgot(const ServiceCache& cache) {
  for (bool again : {true, false}) {
    std::erase_if(again ? heard_again_ : heard_once_, [&](const std::string& fullname) {
      auto waiting = waiting_.find(folded_name(fullname));
      if (waiting == waiting_.end() || waiting->second != again) return true;  // an empty place
      if (cache.is_resolved(fullname)) return false;
      waiting_.erase(waiting);
      return true;
    });
  }
}

// An event that is only logged takes room only beyond what the outstanding services may need, so
// a flood of them never holds a resolved service back. One dropped would only have made a Debug
// record: its drop is told at that level.
void BrowseSubscription::send_or_drop(const BrowseEvent& event) {
  if (sender_.room() > kOutstanding && sender_.try_send(event)) return;
  if (!sender_.is_closed()) {
    ZLOG_LIMITED(full_logs_, log::Level::Debug, log::targets::kMdns, "mDNS browse queue full: dropped {}", event_name(event));
  }
}

}  // namespace zento::link::mdns
