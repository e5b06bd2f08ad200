// The process's mDNS browser: one thread of its own ("mDNS_daemon") reads every packet of the
// multicast sockets, keeps the service cache, queries for the browsed service types and hands
// browse events to the subscribers of each browse. What it takes in never depends on the address
// a packet claims to come from: mDNS proves none. Callers on any thread start and stop browses and
// acknowledge what they were told; nothing they call waits for the network.
#pragma once

#include "core/lazy.h"
#include "core/log_throttle.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "link/mdns/browse_subscription.h"
#include "link/mdns/multicast_socket.h"
#include "link/mdns/service_cache.h"
#include "link/mdns/unread_packets.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zento::link::mdns {

class MdnsDaemon {
 public:
  using Events = BrowseSubscription::Events;

  // One subscription: its events, and the id its acknowledgements name.
  struct Subscribed {
    std::uint64_t id;
    Events events;
  };

  MdnsDaemon();
  MdnsDaemon(const MdnsDaemon&) = delete;
  MdnsDaemon& operator=(const MdnsDaemon&) = delete;
  // Never destroyed (see MDNS_DAEMON).

  // Subscribes to a browse of `service_type`, starting it if needed. The events begin with
  // SearchStarted and the services already resolved; the queue closes when the browse is
  // stopped. Dropping the receiver ends this subscription alone. Each resolved service handed out
  // must be acknowledged (see BrowseSubscription). Fails with a text when no multicast socket can
  // be opened.
  Result<Subscribed, std::string> browse(const std::string& service_type);

  // The subscriber `subscription` is done with the service `fullname`: told, or to be told again.
  // Any thread, without waiting: the daemon's thread takes the acknowledgements in, a batch at a
  // time, so that subscribers acknowledging every report never contend with it for the cache. A
  // subscription that ended is told nothing.
  void acknowledge(std::uint64_t subscription, std::string fullname, bool told);

  // Ends every subscription to `service_type`: each gets SearchStopped, then its queue closes.
  void stop_browse(const std::string& service_type);

 private:
  using Clock = std::chrono::steady_clock;

  struct Browse {
    std::string service_type;
    std::list<BrowseSubscription> subscribers;  // a list, so each keeps its place (and its log throttle)
    Clock::duration query_interval;
    Clock::time_point next_query;
  };

  struct Acknowledgement {
    std::uint64_t subscription;
    std::string fullname;
    bool told;
  };

  // The members marked "locked" are called with `mutex_` held.
  Result<void, std::string> open_sockets();  // locked
  void publish(const std::vector<BrowseEvent>& events);  // locked; with what the cache heard again
  void query(Browse& browse, Clock::time_point now);  // locked
  void drop_closed_subscribers();  // locked
  void read_packets(MulticastSocket& socket, std::span<std::uint8_t> buffer, UnreadPackets& unread);
  void take_packet(std::span<const std::uint8_t> bytes, const ReceivedPacket& packet);
  void take_acknowledgements();
  core::Task<void> receive_loop(MulticastSocket& socket);
  core::Task<void> maintenance_loop();

  asio::io_context context_;
  core::Mutex mutex_{"mDNS daemon"};
  std::optional<MulticastSocket> v4_;  // guarded by mutex_; once open, kept for good
  std::optional<MulticastSocket> v6_;
  ServiceCache cache_;
  std::vector<Browse> browses_;
  std::uint64_t last_subscription_ = 0;
  core::Mutex acknowledged_mutex_{"mDNS acknowledgements"};
  std::vector<Acknowledgement> acknowledged_;  // guarded by acknowledged_mutex_; taken in by the daemon's thread
  log::Throttle unread_drop_logs_;  // of packets that gave way in `unread` (the daemon's thread)
  std::thread thread_;
};

// Created on first use and never destroyed: its thread may still run while the process exits.
extern const core::Lazy<MdnsDaemon> MDNS_DAEMON;

}  // namespace zento::link::mdns
