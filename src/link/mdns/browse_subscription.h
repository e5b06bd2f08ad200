// One subscriber of a browse: the bounded queue of its events and the services it is still to be
// told. A resolved service is never dropped: what does not fit waits here, one entry a service
// however often it changes, and is handed out with what the cache holds of it at that time. The
// subscriber acknowledges each resolved service it is handed once it is done with it: told, or to
// be told again (a report dropped on its way to the application). Only so many are out at once, so
// a subscriber slower than the network holds a bounded backlog here, where a service that keeps
// announcing (heard again) goes ahead of names heard once, instead of in its queue and beyond.
// The other events are only logged by subscribers: one that does not fit is dropped and counted.
// Every count reaches the log: the drop records go through a throttle (five, then summaries).
#pragma once

#include "core/bounded_queue.h"
#include "core/log_throttle.h"
#include "link/mdns/browse_event.h"
#include "link/mdns/service_cache.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zento::link::mdns {

class BrowseSubscription {
 public:
  // Resolved services handed out and not yet acknowledged, at most: fewer than a callback lane
  // holds, so that the reports of one scan never fill it.
  static constexpr std::size_t kOutstanding = 64;
  // Room for the outstanding services and as many other events.
  static constexpr std::size_t kEventCapacity = 2 * kOutstanding;
  using Events = core::QueueReceiver<BrowseEvent>;

  // A subscription to the browse of `service_type`: its events begin with SearchStarted and the
  // services `cache` has resolved, those heard again first.
  static std::pair<BrowseSubscription, Events> open(std::uint64_t id, std::string service_type, const ServiceCache& cache);

  std::uint64_t id() const { return id_; }

  // Hands on the events of this subscription's type, as `cache` has just turned them out (none:
  // only what waits); a service that waits and is among `heard_again` goes ahead.
  void publish(const std::vector<BrowseEvent>& events, const ServiceCache& cache,
               const std::vector<std::string>& heard_again = {});

  // The subscriber is done with the service `fullname` it was handed: told, or to be told again.
  void acknowledge(const std::string& fullname, bool told, const ServiceCache& cache);

  // SearchStopped, if it fits; the queue closes once this subscription is gone.
  void stop();

  // The receiver is gone.
  bool is_closed() const { return sender_.is_closed(); }

 private:
  BrowseSubscription(std::uint64_t id, std::string service_type, core::QueueSender<BrowseEvent> sender)
      : id_(id), service_type_(std::move(service_type)), sender_(std::move(sender)) {}

  void wait_to_tell(const std::string& fullname, const ServiceCache& cache);
  void hand_out(const ServiceCache& cache);
  void forget_what_the_cache_forgot(const ServiceCache& cache);
  void send_or_drop(const BrowseEvent& event);

  std::uint64_t id_;
  std::string service_type_;
  core::QueueSender<BrowseEvent> sender_;
  // Services to tell, by full name, in the order they came: those heard again, then the others.
  std::deque<std::string> heard_again_;
  std::deque<std::string> heard_once_;
  // Each of them by folded_name(), and whether its place is among those heard again.
  std::unordered_map<std::string, bool> waiting_;
  std::size_t outstanding_ = 0;
  log::Throttle full_logs_;
};

}  // namespace zento::link::mdns
