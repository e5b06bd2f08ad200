// The browser's cache: the services of the browsed types and the addresses of their hosts, each
// record kept for its TTL. It is bounded whatever the network sends, and what it keeps never
// depends on the address a packet claims to come from (mDNS proves none). It is segmented as a 2Q
// cache is: a service heard again, in a later packet than the one that brought it in, is kept over
// every service heard only once, so a flood of names that are never repeated churns among its own
// names and cannot push out a headset that keeps announcing; a name pushed out and heard again
// soon after counts as heard again (see RecentNames), so that a headset is kept from its second
// announcement even when a flood pushes every new name out before the next one. It turns what it
// takes in into browse events. Time is passed in, so the cache does nothing on its own.
#pragma once

#include "link/mdns/browse_event.h"
#include "link/mdns/dns_records.h"
#include "link/mdns/recent_names.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zento::link::mdns {

class ServiceCache {
 public:
  using Clock = std::chrono::steady_clock;

  // More than a crowd of headsets announcing at once (1,100 were tried): each keeps its place.
  static constexpr std::size_t kMaxServices = 2048;
  // Services heard again beyond these give way, the one heard least recently first, to services
  // heard once: a peer that repeats its names cannot make the cache hold nothing new.
  static constexpr std::size_t kMaxHeardAgain = 512;
  static constexpr std::size_t kMaxAddressesPerHost = 16;

  // Services of `service_type` are kept from now on.
  void watch(std::string service_type);

  // Takes in the records of one response heard on interface `interface_index` at `now` and returns the events they cause, in
  // order: a service is found when its PTR record first arrives, resolved once its SRV and TXT
  // records are known and again whenever what a caller sees of it changes (its host, port,
  // properties or first address), and removed by a TTL of 0 on its PTR or SRV record. A service
  // forgotten to make room is not reported removed: it is found anew when it announces again.
  std::vector<BrowseEvent> take(const std::vector<ResourceRecord>& records, unsigned interface_index,
                                Clock::time_point now);

  // The services heard again since the last call, which had been heard only once: a subscriber
  // that has one still to tell lets it go ahead (heard again, it is no news to report).
  std::vector<std::string> take_heard_again();

  // Drops the records that expired by `now`; returns the removals of services.
  std::vector<BrowseEvent> expire(Clock::time_point now);

  // The services of `service_type` that are resolved now, those heard again first.
  std::vector<ServiceInfo> resolved(std::string_view service_type) const;

  // What a browse reports of the service `fullname` now: nothing when it is not held or not
  // resolved.
  std::optional<ServiceInfo> resolved_info(std::string_view fullname) const;

  // Whether the service `fullname` is held and resolved (what resolved_info() tells, cheaply).
  bool is_resolved(std::string_view fullname) const;

  // Whether a service whose name has the name_key() `key` is held or was lately pushed out: a
  // packet about it is no flood of new names.
  bool knows(std::size_t key) const { return by_key_.contains(key) || pushed_out_.contains(key); }

  // A service name left unread, for want of time to take it in, is remembered as one pushed out:
  // heard again, it counts as heard again.
  void pass_over(std::size_t key) { pushed_out_.add(key); }

  // Whether the service `fullname` is held and was heard again.
  bool heard_again(std::string_view fullname) const;

  // How many services it holds, of every type: at least as many as resolved() gives.
  std::size_t service_count() const { return once_.size() + again_.size(); }

  // The hosts of resolved services that have no address yet, to ask for.
  std::vector<std::string> hosts_without_address() const;

 private:
  template <class T>
  struct Timed {
    T value;
    Clock::time_point expires;
  };

  struct Service {
    std::string type;
    std::string fullname;
    std::size_t key;              // name_key(fullname)
    std::uint64_t brought_in_by;  // the number of that packet, counted by take()
    bool heard_again;             // in again_ (else in once_)
    Clock::time_point ptr_expires;
    std::optional<Timed<SrvRecord>> srv;
    std::optional<Timed<std::vector<TxtEntry>>> txt;
    std::optional<ServiceInfo> reported;  // what the last resolved event said
  };
  using Services = std::list<Service>;

  // An address as heard on one interface: each interface keeps its own, as its own cache would.
  struct HeardAddress {
    asio::ip::address value;  // a link-local one scoped to the interface
    unsigned interface_index;
    Clock::time_point expires;
    bool flushing = false;  // dropped at the end of the packet being taken unless it repeats it
  };

  // A host that cached services point to; it goes with the last of them.
  struct Host {
    std::string name;
    std::vector<HeardAddress> addresses;
    std::vector<std::string> services;  // the full names of the services that point to it
  };

  std::optional<Services::iterator> find_service(std::string_view fullname) const;
  void add_service(Service service);
  void forget_service(Services::iterator service);
  Host* find_host(std::string_view name);
  const Host* find_host(std::string_view name) const;
  void point_to_host(Service& service, const SrvRecord& srv);
  void leave_host(const Service& service);
  const std::string* watched_type(std::string_view service_type) const;
  std::optional<ServiceInfo> info_of(const Service& service) const;
  void hear(Services::iterator service);
  void keep_heard_again_bound();
  void forget_txt(Service& service);
  void remove_service(std::string_view fullname, std::vector<BrowseEvent>& events);
  void make_room();
  void take_service_record(const ResourceRecord& record, Clock::time_point now, std::vector<std::string>& touched,
                           std::vector<BrowseEvent>& events);
  void take_addresses(const std::vector<ResourceRecord>& records, unsigned interface_index, Clock::time_point now,
                      std::vector<std::string>& touched);
  void take_address_record(const ResourceRecord& record, unsigned interface_index, Clock::time_point now,
                           std::vector<std::string>& touched);

  std::vector<std::string> types_;
  // Lists, so that a service keeps its place while it moves between them and under a flood one is
  // forgotten at every packet at no cost: services heard once in the order they came, and those
  // heard again in the order they were last heard.
  Services once_;
  Services again_;
  // The services by name_key(fullname): a lookup of a name costs the same however full the cache
  // is, and a flood's packet looks up every name it carries.
  std::unordered_multimap<std::size_t, Services::iterator> by_key_;
  std::unordered_map<std::string, Host> hosts_;  // by folded_name()
  RecentNames pushed_out_;
  std::vector<std::string> newly_heard_again_;  // since take_heard_again()
  std::uint64_t packets_taken_ = 0;
};

}  // namespace zento::link::mdns
