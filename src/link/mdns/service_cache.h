// The browser's cache: the services of the browsed types and the addresses of their hosts, each
// record kept for its TTL. It is bounded whatever the network sends, and no sender may hold more
// than a share of it. It is segmented as a 2Q cache is: a service heard again, in a later packet
// than the one that brought it in, is kept over every service heard only once, so a flood of names
// that are never repeated churns among its own names and cannot push out a headset that keeps
// announcing; among services of one segment, room is made at the expense of the sender that holds
// the most, so a few flooding peers cannot push out a headset heard only once yet. It turns what it
// takes in into browse events. Time is passed in, so the cache does nothing on its own.
#pragma once

#include "link/mdns/browse_event.h"
#include "link/mdns/dns_parser.h"
#include "link/mdns/dns_records.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zento::link::mdns {

// Where a response came from: the interface it was heard on and the address of its sender.
struct PacketOrigin {
  unsigned interface_index = 0;
  asio::ip::address sender;
};

class ServiceCache {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxServices = 256;
  // A sender's share: one that announces more names than this gives up its own, those heard once
  // and the oldest first.
  static constexpr std::size_t kMaxServicesPerSender = 64;
  static constexpr std::size_t kMaxAddressesPerHost = 16;

  // Services of `service_type` are kept from now on.
  void watch(std::string service_type);

  // Takes in the records of one response heard at `now` and returns the events they cause, in
  // order: a service is found when its PTR record first arrives, resolved once its SRV and TXT
  // records are known and again whenever what a caller sees of it changes (its host, port,
  // properties or first address), and removed by a TTL of 0 on its PTR or SRV record. A service
  // forgotten to make room is not reported removed: it is found anew when it announces again.
  std::vector<BrowseEvent> take(const std::vector<ResourceRecord>& records, const PacketOrigin& origin,
                                Clock::time_point now);

  // Drops the records that expired by `now`; returns the removals of services.
  std::vector<BrowseEvent> expire(Clock::time_point now);

  // The services of `service_type` that are resolved now, as a new browse first reports them.
  std::vector<ServiceInfo> resolved(std::string_view service_type) const;

  // How many services it holds, of every type: at least as many as resolved() gives.
  std::size_t service_count() const { return services_.size(); }

  // The hosts of resolved services that have no address yet, to ask for.
  std::vector<std::string> hosts_without_address() const;

  // What take() would make of a packet, told from the names of its records alone (see
  // scan_names): how many services it brings in, and whether any record concerns a service the
  // cache holds or its host. A name whose key is a held one's is taken to be that one.
  struct Outlook {
    std::size_t new_services = 0;
    bool concerns_held = false;
  };
  Outlook outlook(const std::vector<RecordNames>& names) const;

  // Whether take() would bring in a service for `record`: a PTR record of a watched type, not a
  // goodbye, that names a service the cache does not hold. Every other record only refreshes,
  // resolves or removes what the cache holds, or is ignored.
  bool brings_new_service(const ResourceRecord& record) const;

 private:
  template <class T>
  struct Timed {
    T value;
    Clock::time_point expires;
  };

  struct Service {
    std::string type;
    std::string fullname;
    std::size_t key;           // name_key(fullname)
    asio::ip::address sender;  // of the PTR record that brought it in
    std::uint64_t brought_in_by;  // the number of that packet, counted by take()
    bool heard_again;             // a record of it arrived in a later packet
    Clock::time_point heard;      // when a record of it last arrived
    Clock::time_point ptr_expires;
    std::optional<Timed<SrvRecord>> srv;
    std::optional<Timed<std::vector<TxtEntry>>> txt;
    std::optional<ServiceInfo> reported;  // what the last resolved event said
  };

  // An address as heard on one interface: each interface keeps its own, as its own cache would.
  struct HeardAddress {
    asio::ip::address value;  // a link-local one scoped to the interface
    unsigned interface_index;
    Clock::time_point expires;
    bool flushing = false;  // dropped at the end of the packet being taken unless it repeats it
  };

  struct Host {
    std::string name;
    std::size_t key;  // name_key(name)
    std::vector<HeardAddress> addresses;
  };

  std::list<Service>::const_iterator service_named(std::string_view fullname) const;
  void add_service(Service service);
  void forget_service(std::list<Service>::const_iterator service);
  Service* find_service(std::string_view fullname);
  Host* find_host(std::string_view name);
  const Host* find_host(std::string_view name) const;
  const std::string* watched_type(std::string_view service_type) const;
  std::optional<ServiceInfo> info_of(const Service& service) const;
  void hear(Service& service, Clock::time_point now);
  void forget_txt(Service& service);
  void remove_service(std::string_view fullname, std::vector<BrowseEvent>& events);
  void make_room(const asio::ip::address& sender);
  void take_service_record(const ResourceRecord& record, const PacketOrigin& origin, Clock::time_point now,
                           std::vector<std::string>& touched, std::vector<BrowseEvent>& events);
  void take_addresses(const std::vector<ResourceRecord>& records, unsigned interface_index, Clock::time_point now,
                      std::vector<std::string>& touched);
  void take_address_record(const ResourceRecord& record, unsigned interface_index, Clock::time_point now,
                           std::vector<std::string>& touched);
  void forget_unused_hosts();

  std::vector<std::string> types_;
  std::vector<std::size_t> type_keys_;  // name_key() of each of types_
  std::list<Service> services_;  // a list: under a flood a service is forgotten at every packet
  // The services by name_key(fullname): a lookup of a name costs the same however full the cache
  // is, and a flood's packet looks up every name it carries.
  std::unordered_multimap<std::size_t, std::list<Service>::iterator> by_key_;
  std::vector<Host> hosts_;  // only the hosts that a cached service points to
  std::uint64_t packets_taken_ = 0;
};

}  // namespace zento::link::mdns
