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

std::pair<BrowseSubscription, BrowseSubscription::Events> BrowseSubscription::open(std::string service_type,
                                                                                   const ServiceCache& cache) {
  auto [sender, receiver] = core::bounded_queue<BrowseEvent>(kEventCapacity);
  BrowseSubscription subscription(std::move(service_type), std::move(sender));
  subscription.send(SearchStarted{subscription.service_type_});
  subscription.send_resolved(cache.resolved(subscription.service_type_));
  return {std::move(subscription), std::move(receiver)};
}

void BrowseSubscription::publish(const std::vector<BrowseEvent>& events, const ServiceCache& cache) {
  if (behind_) {
    // The cache has taken in `events` already: what it resolves now covers them. Until there is
    // room for as many services as the cache holds, nothing is looked up: under a flood this runs
    // at every packet.
    if (sender_.room() < cache.service_count()) return;
    auto known = cache.resolved(service_type_);
    ZLOG_DEBUG(log::targets::kMdns, "mDNS browse caught up: {} known services told again", known.size());
    behind_ = false;
    send_resolved(std::move(known));
    return;
  }
  for (const BrowseEvent& event : events) {
    if (!same_name(service_type_of(event), service_type_)) continue;
    if (!send(event)) return;
  }
}

void BrowseSubscription::stop() { send(SearchStopped{service_type_}); }

void BrowseSubscription::send_resolved(std::vector<ServiceInfo> known) {
  for (ServiceInfo& info : known) send(ServiceResolved{std::move(info)});
}

bool BrowseSubscription::send(BrowseEvent event) {
  auto sent = sender_.try_send(std::move(event));
  if (sent) return true;
  if (sent.error().kind == core::TrySendError<BrowseEvent>::Kind::Full) {
    ZLOG_WARN_LIMITED(full_logs_, log::targets::kMdns, "mDNS browse queue full: dropped {}", event_name(sent.error().value));
    behind_ = true;
  }
  return false;
}

}  // namespace zento::link::mdns
