#include "link/mdns/service_cache.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace zento::link::mdns {

namespace {

// IPv4 first, then global IPv6, then link-local IPv6: the order in which addresses are offered.
int address_rank(const asio::ip::address& address) {
  if (address.is_v4()) return 0;
  return address.to_v6().is_link_local() ? 2 : 1;
}

// A link-local address means nothing without the interface it was heard on.
asio::ip::address as_heard(const asio::ip::address& address, unsigned interface_index) {
  if (!address.is_v6() || !address.to_v6().is_link_local()) return address;
  asio::ip::address_v6 scoped = address.to_v6();
  scoped.scope_id(interface_index);
  return scoped;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same_name(n, name); });
}

// What a caller of a browse sees of a service: its host, port, properties and the address offered
// first. One more address behind that one, or one more interface on which the service is heard,
// is no news to the caller.
bool same_for_caller(const ServiceInfo& a, const ServiceInfo& b) {
  auto first = [](const ServiceInfo& info) {
    return info.addresses.empty() ? std::optional<asio::ip::address>() : info.addresses.front();
  };
  return a.hostname == b.hostname && a.port == b.port && a.properties == b.properties && first(a) == first(b);
}

}  // namespace

void ServiceCache::watch(std::string service_type) {
  if (watched_type(service_type)) return;
  type_keys_.push_back(name_key(service_type));
  types_.push_back(std::move(service_type));
}

// The watched type named `service_type` (the name as watch() was given it), or null.
const std::string* ServiceCache::watched_type(std::string_view service_type) const {
  auto type = std::find_if(types_.begin(), types_.end(), [&](const std::string& t) { return same_name(t, service_type); });
  return type == types_.end() ? nullptr : &*type;
}

std::list<ServiceCache::Service>::const_iterator ServiceCache::service_named(std::string_view fullname) const {
  auto [first, last] = by_key_.equal_range(name_key(fullname));
  for (auto it = first; it != last; ++it) {
    if (same_name(it->second->fullname, fullname)) return it->second;
  }
  return services_.end();
}

void ServiceCache::add_service(Service service) {
  const std::size_t key = service.key;
  services_.push_back(std::move(service));
  by_key_.emplace(key, std::prev(services_.end()));
}

void ServiceCache::forget_service(std::list<Service>::const_iterator service) {
  auto [first, last] = by_key_.equal_range(service->key);
  by_key_.erase(std::find_if(first, last, [&](const auto& entry) { return entry.second == service; }));
  services_.erase(service);
}

ServiceCache::Service* ServiceCache::find_service(std::string_view fullname) {
  auto found = service_named(fullname);
  return found == services_.end() ? nullptr : const_cast<Service*>(&*found);
}

ServiceCache::Outlook ServiceCache::outlook(const std::vector<RecordNames>& names) const {
  auto held = [&](std::size_t key) { return by_key_.contains(key); };
  auto a_host = [&](std::size_t key) { return std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& h) { return h.key == key; }); };
  auto a_type = [&](std::size_t key) { return std::find(type_keys_.begin(), type_keys_.end(), key) != type_keys_.end(); };
  Outlook outlook;
  for (const RecordNames& record : names) {
    if (held(record.owner) || a_host(record.owner) || (record.is_ptr && held(record.target))) {
      outlook.concerns_held = true;
    } else if (record.is_ptr && record.ttl != 0 && a_type(record.owner)) {
      ++outlook.new_services;
    }
  }
  return outlook;
}

bool ServiceCache::brings_new_service(const ResourceRecord& record) const {
  const auto* ptr = std::get_if<PtrRecord>(&record.data);
  return ptr && record.ttl != 0 && watched_type(record.name) && service_named(ptr->target) == services_.end();
}

ServiceCache::Host* ServiceCache::find_host(std::string_view name) {
  return const_cast<Host*>(std::as_const(*this).find_host(name));
}

const ServiceCache::Host* ServiceCache::find_host(std::string_view name) const {
  auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const Host& h) { return same_name(h.name, name); });
  return found == hosts_.end() ? nullptr : &*found;
}

std::optional<ServiceInfo> ServiceCache::info_of(const Service& service) const {
  if (!service.srv || !service.txt) return std::nullopt;
  ServiceInfo info{service.type, service.fullname, service.srv->value.target, service.srv->value.port, {}, service.txt->value};
  if (const Host* host = find_host(service.srv->value.target)) {
    for (const auto& heard : host->addresses) {
      // An IPv4 or global address heard on several interfaces is offered once.
      if (std::find(info.addresses.begin(), info.addresses.end(), heard.value) == info.addresses.end()) {
        info.addresses.push_back(heard.value);
      }
    }
    std::stable_sort(info.addresses.begin(), info.addresses.end(),
                     [](const auto& a, const auto& b) { return address_rank(a) < address_rank(b); });
  }
  return info;
}

// A record of the service in a packet after the one that brought it in: it is heard again.
void ServiceCache::hear(Service& service, Clock::time_point now) {
  service.heard = now;
  if (service.brought_in_by != packets_taken_) service.heard_again = true;
}

// Without its TXT record a service is unresolved; once the record is back it is reported again.
void ServiceCache::forget_txt(Service& service) {
  service.txt.reset();
  service.reported.reset();
}

void ServiceCache::remove_service(std::string_view fullname, std::vector<BrowseEvent>& events) {
  auto found = service_named(fullname);
  if (found == services_.end()) return;
  events.push_back(ServiceRemoved{found->type, found->fullname});
  forget_service(found);
}

// Room for one more service from `sender`: a sender that holds its share gives up one of its own,
// and a full cache one of any sender's. Either way a service heard once goes before one heard
// again, then one of the sender that holds the most, then the one heard least recently: a flood of
// names that are never repeated churns among its own, and a crowd of senders cannot push out a
// headset that announces alone.
void ServiceCache::make_room(const asio::ip::address& sender) {
  std::unordered_map<asio::ip::address, std::size_t> held;  // counted only when a full cache needs it
  auto first_to_go = [&](auto&& eligible) {
    auto victim = services_.end();
    auto key = [&](const Service& s) { return std::tuple(s.heard_again, -static_cast<long>(held[s.sender]), s.heard); };
    for (auto it = services_.begin(); it != services_.end(); ++it) {
      if (eligible(*it) && (victim == services_.end() || key(*it) < key(*victim))) victim = it;
    }
    return victim;
  };
  auto from_sender = [&](const Service& s) { return s.sender == sender; };
  if (static_cast<std::size_t>(std::count_if(services_.begin(), services_.end(), from_sender)) >= kMaxServicesPerSender) {
    forget_service(first_to_go(from_sender));
  } else if (services_.size() >= kMaxServices) {
    for (const Service& service : services_) ++held[service.sender];
    forget_service(first_to_go([](const Service&) { return true; }));
  }
}

void ServiceCache::take_service_record(const ResourceRecord& record, const PacketOrigin& origin, Clock::time_point now,
                                       std::vector<std::string>& touched, std::vector<BrowseEvent>& events) {
  auto expires = now + std::chrono::seconds(record.ttl);
  if (const auto* ptr = std::get_if<PtrRecord>(&record.data)) {
    const std::string* type = watched_type(record.name);
    if (!type) return;
    if (record.ttl == 0) return remove_service(ptr->target, events);
    if (Service* service = find_service(ptr->target)) {
      service->ptr_expires = expires;
      hear(*service, now);
    } else {
      make_room(origin.sender);
      add_service({*type, ptr->target, name_key(ptr->target), origin.sender, packets_taken_, false, now, expires, {}, {}, {}});
      events.push_back(ServiceFound{*type, ptr->target});
    }
    return;
  }
  Service* service = find_service(record.name);
  if (!service) return;
  hear(*service, now);
  if (const auto* srv = std::get_if<SrvRecord>(&record.data)) {
    if (record.ttl == 0) return remove_service(record.name, events);
    service->srv = Timed<SrvRecord>{*srv, expires};
  } else if (const auto* txt = std::get_if<TxtRecord>(&record.data)) {
    if (record.ttl == 0) {
      forget_txt(*service);
    } else {
      service->txt = Timed<std::vector<TxtEntry>>{txt->entries, expires};
    }
  }
  touched.push_back(service->fullname);
}

// A cache-flush record replaces what was heard of its host's addresses of that family on that
// interface; the other records of the packet add to it, and an address the packet repeats keeps
// its place (so the address offered first stays first).
void ServiceCache::take_addresses(const std::vector<ResourceRecord>& records, unsigned interface_index,
                                  Clock::time_point now, std::vector<std::string>& touched) {
  for (const ResourceRecord& record : records) {
    const auto* data = std::get_if<AddressRecord>(&record.data);
    Host* host = data && record.cache_flush ? find_host(record.name) : nullptr;
    if (!host) continue;
    for (HeardAddress& heard : host->addresses) {
      if (heard.interface_index == interface_index && heard.value.is_v4() == data->address.is_v4()) heard.flushing = true;
    }
  }
  for (const ResourceRecord& record : records) take_address_record(record, interface_index, now, touched);
  for (Host& host : hosts_) std::erase_if(host.addresses, [](const HeardAddress& heard) { return heard.flushing; });
}

void ServiceCache::take_address_record(const ResourceRecord& record, unsigned interface_index, Clock::time_point now,
                                       std::vector<std::string>& touched) {
  const auto* data = std::get_if<AddressRecord>(&record.data);
  // 0.0.0.0 and :: reach no host: a client given one would connect to itself.
  if (!data || data->address.is_unspecified()) return;
  std::vector<std::string> users;
  for (const Service& service : services_) {
    if (service.srv && same_name(service.srv->value.target, record.name)) users.push_back(service.fullname);
  }
  if (users.empty()) return;  // addresses of hosts that no cached service points to are not kept

  const asio::ip::address address = as_heard(data->address, interface_index);
  Host* host = find_host(record.name);
  if (!host) host = &hosts_.emplace_back(Host{record.name, name_key(record.name), {}});
  auto& addresses = host->addresses;
  auto known = std::find_if(addresses.begin(), addresses.end(), [&](const HeardAddress& heard) {
    return heard.value == address && heard.interface_index == interface_index;
  });
  if (record.ttl == 0) {
    if (known != addresses.end()) addresses.erase(known);
  } else if (known != addresses.end()) {
    known->expires = now + std::chrono::seconds(record.ttl);
    known->flushing = false;
  } else if (addresses.size() < kMaxAddressesPerHost) {
    addresses.push_back({address, interface_index, now + std::chrono::seconds(record.ttl)});
  }
  touched.insert(touched.end(), users.begin(), users.end());
}

std::vector<BrowseEvent> ServiceCache::take(const std::vector<ResourceRecord>& records, const PacketOrigin& origin,
                                            Clock::time_point now) {
  ++packets_taken_;
  std::vector<BrowseEvent> events;
  std::vector<std::string> touched;
  // A packet may list its records in any order: services first, then what they point to.
  for (const ResourceRecord& record : records) {
    if (std::holds_alternative<PtrRecord>(record.data)) take_service_record(record, origin, now, touched, events);
  }
  for (const ResourceRecord& record : records) {
    if (std::holds_alternative<SrvRecord>(record.data) || std::holds_alternative<TxtRecord>(record.data)) {
      take_service_record(record, origin, now, touched, events);
    }
  }
  take_addresses(records, origin.interface_index, now, touched);
  forget_unused_hosts();
  // A name found and forgotten again within the packet (its sender announced more than its share)
  // was never there for a browse.
  std::erase_if(events, [&](const BrowseEvent& event) {
    const auto* found = std::get_if<ServiceFound>(&event);
    return found && !find_service(found->fullname);
  });

  std::vector<std::string> reported;
  for (const std::string& fullname : touched) {
    if (contains(reported, fullname)) continue;
    reported.push_back(fullname);
    Service* service = find_service(fullname);
    if (!service) continue;
    auto info = info_of(*service);
    if (!info || (service->reported && same_for_caller(*info, *service->reported))) continue;
    service->reported = info;
    events.push_back(ServiceResolved{std::move(*info)});
  }
  return events;
}

std::vector<BrowseEvent> ServiceCache::expire(Clock::time_point now) {
  std::vector<BrowseEvent> events;
  std::vector<std::string> expired;
  for (Service& service : services_) {
    if (service.ptr_expires <= now || (service.srv && service.srv->expires <= now)) {
      expired.push_back(service.fullname);
    } else if (service.txt && service.txt->expires <= now) {
      forget_txt(service);
    }
  }
  for (const std::string& fullname : expired) remove_service(fullname, events);
  for (Host& host : hosts_) std::erase_if(host.addresses, [&](const auto& a) { return a.expires <= now; });
  forget_unused_hosts();
  return events;
}

std::vector<ServiceInfo> ServiceCache::resolved(std::string_view service_type) const {
  std::vector<ServiceInfo> out;
  for (const Service& service : services_) {
    if (!same_name(service.type, service_type)) continue;
    if (auto info = info_of(service)) out.push_back(std::move(*info));
  }
  return out;
}

std::vector<std::string> ServiceCache::hosts_without_address() const {
  std::vector<std::string> out;
  for (const Service& service : services_) {
    if (!service.srv || !service.txt || contains(out, service.srv->value.target)) continue;
    const Host* host = find_host(service.srv->value.target);
    if (!host || host->addresses.empty()) out.push_back(service.srv->value.target);
  }
  return out;
}

void ServiceCache::forget_unused_hosts() {
  std::erase_if(hosts_, [&](const Host& host) {
    return std::none_of(services_.begin(), services_.end(),
                        [&](const Service& s) { return s.srv && same_name(s.srv->value.target, host.name); });
  });
}

}  // namespace zento::link::mdns
