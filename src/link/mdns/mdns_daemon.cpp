#include "link/mdns/mdns_daemon.h"

#include "core/log.h"
#include "core/log_throttle.h"
#include "core/log_targets.h"
#include "core/thread_start.h"
#include "link/mdns/dns_parser.h"
#include "link/mdns/dns_query.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <pthread.h>

#include <algorithm>
#include <array>

namespace zento::link::mdns {

constinit const core::Lazy<MdnsDaemon> MDNS_DAEMON{[] { return new MdnsDaemon(); }};

namespace {

using namespace std::chrono_literals;

// Queries start a second apart and back off to once a minute: often enough to refresh records
// whose TTL is two minutes (hosts and services) before they expire.
constexpr auto kFirstQueryInterval = 1s;
constexpr auto kLongestQueryInterval = 60s;
constexpr auto kMaintenanceTick = 1s;
// Packets of new names taken in between two readings of the socket, so that a flood of them
// delays a packet about a known service by no more than these, and cannot hold off expiry and
// queries.
constexpr int kPacketsPerWake = 64;
// Packets read at most at one reading: more than a flood brings while the packets above are taken in.
constexpr int kReadsPerWake = 1024;

// Whether the browser reads the packet at all.
bool is_readable(const ReceivedPacket& packet) {
  if (packet.truncated) {
    ZLOG_DEBUG(log::targets::kMdns, "Dropped an mDNS packet over {} bytes", kMaxPacketSize);
    return false;
  }
  if (packet.source_port != kMdnsPort) {
    ZLOG_TRACE(log::targets::kMdns, "Dropped an mDNS packet from port {}", packet.source_port);
    return false;
  }
  return true;
}

}  // namespace

MdnsDaemon::MdnsDaemon() {
  asio::co_spawn(context_, maintenance_loop(), asio::detached);
  thread_ = core::start_thread_or_throw("the mDNS daemon", [this] {
    ::pthread_setname_np(::pthread_self(), "mDNS_daemon");
    auto work = asio::make_work_guard(context_);
    context_.run();
  });
}

Result<void, std::string> MdnsDaemon::open_sockets() {
  auto v4 = MulticastSocket::open(context_, MulticastSocket::Family::V4);
  auto v6 = MulticastSocket::open(context_, MulticastSocket::Family::V6);
  if (!v4 && !v6) return Err{std::move(v4).error()};
  for (auto* opened : {&v4, &v6}) {
    if (!*opened) {
      ZLOG_DEBUG(log::targets::kMdns, "mDNS browsing goes on without it: {}", opened->error());
      continue;
    }
    auto& slot = opened == &v4 ? v4_ : v6_;
    slot.emplace(std::move(**opened));
    asio::co_spawn(context_, receive_loop(*slot), asio::detached);
  }
  return {};
}

Result<MdnsDaemon::Subscribed, std::string> MdnsDaemon::browse(const std::string& service_type) {
  std::lock_guard lock(mutex_);
  if (!v4_ && !v6_) {
    if (auto opened = open_sockets(); !opened) return Err{std::move(opened).error()};
  }
  for (auto* socket : {&v4_, &v6_}) {
    if (*socket) (*socket)->join_interfaces();
  }
  cache_.watch(service_type);
  const std::uint64_t id = ++last_subscription_;
  auto [subscription, events] = BrowseSubscription::open(id, service_type, cache_);

  auto browse = std::find_if(browses_.begin(), browses_.end(), [&](const Browse& b) { return same_name(b.service_type, service_type); });
  if (browse == browses_.end()) browse = browses_.insert(browses_.end(), Browse{service_type, {}, {}, {}});
  browse->subscribers.push_back(std::move(subscription));
  // A new subscriber asks the network at once, and the backoff starts over.
  browse->query_interval = kFirstQueryInterval;
  query(*browse, Clock::now());
  return Subscribed{id, std::move(events)};
}

void MdnsDaemon::acknowledge(std::uint64_t subscription, std::string fullname, bool told) {
  bool first;
  {
    std::lock_guard lock(acknowledged_mutex_);
    first = acknowledged_.empty();
    acknowledged_.push_back({subscription, std::move(fullname), told});
  }
  if (first) asio::post(context_, [this] { take_acknowledgements(); });
}

void MdnsDaemon::take_acknowledgements() {
  std::vector<Acknowledgement> acknowledged;
  {
    std::lock_guard lock(acknowledged_mutex_);
    acknowledged.swap(acknowledged_);
  }
  std::lock_guard lock(mutex_);
  for (const Acknowledgement& ack : acknowledged) {
    for (Browse& browse : browses_) {
      for (auto& subscriber : browse.subscribers) {
        if (subscriber.id() == ack.subscription) subscriber.acknowledge(ack.fullname, ack.told, cache_);
      }
    }
  }
}

void MdnsDaemon::stop_browse(const std::string& service_type) {
  std::lock_guard lock(mutex_);
  auto browse = std::find_if(browses_.begin(), browses_.end(), [&](const Browse& b) { return same_name(b.service_type, service_type); });
  if (browse == browses_.end()) return;
  for (auto& subscriber : browse->subscribers) subscriber.stop();
  browses_.erase(browse);  // the last senders go, so every queue closes once it is drained
}

void MdnsDaemon::query(Browse& browse, Clock::time_point now) {
  std::vector<Question> questions{{browse.service_type, QueryType::Ptr}};
  for (std::string& host : cache_.hosts_without_address()) {
    questions.push_back({host, QueryType::A});
    questions.push_back({std::move(host), QueryType::Aaaa});
  }
  auto packet = build_query(questions);
  for (auto* socket : {&v4_, &v6_}) {
    if (*socket) (*socket)->send(packet);
  }
  browse.next_query = now + browse.query_interval;
  browse.query_interval = std::min<Clock::duration>(browse.query_interval * 2, kLongestQueryInterval);
}

void MdnsDaemon::publish(const std::vector<BrowseEvent>& events) {
  const auto heard_again = cache_.take_heard_again();
  for (Browse& browse : browses_) {
    for (auto& subscriber : browse.subscribers) subscriber.publish(events, cache_, heard_again);
  }
  drop_closed_subscribers();
}

void MdnsDaemon::drop_closed_subscribers() {
  for (Browse& browse : browses_) std::erase_if(browse.subscribers, [](const auto& s) { return s.is_closed(); });
  // A browse nobody listens to any more stops querying.
  std::erase_if(browses_, [](const Browse& b) { return b.subscribers.empty(); });
}

// Empties the socket (up to kReadsPerWake packets): a packet about services the cache knows, all of
// them, is taken in at once (so is one that names no service: an address, which adds no service); one with a new name waits in `unread`, so a flood cannot jump the
// queue by adding a known name to its new ones. What a packet carries decides its turn, never its
// source; a flood of new names fills `unread`, whose oldest packets give way.
void MdnsDaemon::read_packets(MulticastSocket& socket, std::span<std::uint8_t> buffer, UnreadPackets& unread) {
  for (int i = 0; i < kReadsPerWake; ++i) {
    auto packet = socket.receive(buffer);
    if (!packet) return;
    if (!is_readable(*packet)) continue;
    const auto bytes = buffer.first(packet->size);
    auto names = service_name_keys(bytes);
    bool known;
    {
      std::lock_guard lock(mutex_);
      known = std::all_of(names.begin(), names.end(), [&](std::size_t key) { return cache_.knows(key); });
    }
    if (known) {
      take_packet(bytes, *packet);
      continue;
    }
    const auto gave_way = unread.push({{bytes.begin(), bytes.end()}, *packet, std::move(names)});
    if (gave_way.packets == 0) continue;
    ZLOG_COUNTED_LIMITED(unread_drop_logs_, log::Level::Warn, log::targets::kMdns,
                         "mDNS packets of new names dropped: {} (they came faster than the browser takes them in)",
                         gave_way.packets);
    std::lock_guard lock(mutex_);
    for (std::size_t key : gave_way.names) cache_.pass_over(key);
  }
}

void MdnsDaemon::take_packet(std::span<const std::uint8_t> bytes, const ReceivedPacket& packet) {
  auto parsed = parse_response(bytes);
  if (!parsed) {
    ZLOG_TRACE(log::targets::kMdns, "Dropped an mDNS packet: {}", parsed.error());
    return;
  }
  if (parsed->skipped != 0) ZLOG_DEBUG(log::targets::kMdns, "Skipped {} malformed records of an mDNS packet", parsed->skipped);
  std::lock_guard lock(mutex_);
  publish(cache_.take(parsed->records, packet.interface_index, Clock::now()));
}

core::Task<void> MdnsDaemon::receive_loop(MulticastSocket& socket) {
  std::array<std::uint8_t, kMaxPacketSize> buffer;
  UnreadPackets unread;
  for (;;) {
    if (unread.empty()) {
      std::error_code error;
      co_await socket.socket().async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        ZLOG_WARN(log::targets::kMdns, "mDNS socket wait failed: {}", error.message());
        co_return;
      }
    } else {
      co_await asio::post(context_, asio::use_awaitable);  // the timer and acknowledgements take their turn
    }
    read_packets(socket, buffer, unread);
    for (int i = 0; i < kPacketsPerWake; ++i) {
      auto packet = unread.pop();
      if (!packet) break;
      take_packet(packet->bytes, packet->received);
    }
  }
}

core::Task<void> MdnsDaemon::maintenance_loop() {
  asio::steady_timer timer(context_);
  for (;;) {
    timer.expires_after(kMaintenanceTick);
    co_await timer.async_wait(asio::use_awaitable);
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    publish(cache_.expire(now));
    for (Browse& browse : browses_) {
      if (now >= browse.next_query) query(browse, now);
    }
  }
}

}  // namespace zento::link::mdns
