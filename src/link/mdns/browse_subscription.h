// One subscriber of a browse: the bounded queue of its events. A new subscriber is told every
// service the cache knows, which always fits. Since the cache reports a service again only when it
// changes, a live event lost to a full queue would lose its service for good: a subscriber that
// falls behind gets no live events until it has room for the cache's services, and is then told
// them all again (a removal it missed is not repeated), once there is room for as many services as
// the cache can hold.
#pragma once

#include "core/bounded_queue.h"
#include "core/log_throttle.h"
#include "link/mdns/browse_event.h"
#include "link/mdns/service_cache.h"

#include <string>
#include <utility>
#include <vector>

namespace zento::link::mdns {

class BrowseSubscription {
 public:
  // Room for the start and every service the cache can hold, and as much again of later events.
  static constexpr std::size_t kEventCapacity = 2 * (1 + ServiceCache::kMaxServices);
  using Events = core::QueueReceiver<BrowseEvent>;

  // A subscription to the browse of `service_type`: its events begin with SearchStarted and the
  // services `cache` has resolved.
  static std::pair<BrowseSubscription, Events> open(std::string service_type, const ServiceCache& cache);

  // Hands on the events of this subscription's type, as `cache` has just turned them out; one
  // that fell behind is told the cache's services again instead, once it has room for a full cache.
  void publish(const std::vector<BrowseEvent>& events, const ServiceCache& cache);

  // SearchStopped, if it fits; the queue closes once this subscription is gone.
  void stop();

  // The receiver is gone.
  bool is_closed() const { return sender_.is_closed(); }

 private:
  BrowseSubscription(std::string service_type, core::QueueSender<BrowseEvent> sender)
      : service_type_(std::move(service_type)), sender_(std::move(sender)) {}

  // False when the queue was full (logged) or closed.
  bool send(BrowseEvent event);
  void send_resolved(std::vector<ServiceInfo> known);

  std::string service_type_;
  core::QueueSender<BrowseEvent> sender_;
  bool behind_ = false;  // a live event was dropped
  log::Throttle full_logs_;
};

}  // namespace zento::link::mdns
