#include "link/mdns/service_cache.h"

#include <algorithm>
#include <unordered_set>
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
  types_.push_back(std::move(service_type));
}

// The watched type named `service_type` (the name as watch() was given it), or null.
const std::string* ServiceCache::watched_type(std::string_view service_type) const {
  auto type = std::find_if(types_.begin(), types_.end(), [&](const std::string& t) { return same_name(t, service_type); });
  return type == types_.end() ? nullptr : &*type;
}

std::optional<ServiceCache::Services::iterator> ServiceCache::find_service(std::string_view fullname) const {
  auto [first, last] = by_key_.equal_range(name_key(fullname));
  for (auto it = first; it != last; ++it) {
    if (same_name(it->second->fullname, fullname)) return it->second;
  }
  return std::nullopt;
}

void ServiceCache::add_service(Service service) {
  const std::size_t key = service.key;
  Services& segment = service.heard_again ? again_ : once_;
  segment.push_back(std::move(service));
  by_key_.emplace(key, std::prev(segment.end()));
  keep_heard_again_bound();
}

// Past their bound, the service heard again least recently goes back among the services heard
// once, as the newest of them.
void ServiceCache::keep_heard_again_bound() {
  if (again_.size() <= kMaxHeardAgain) return;
  again_.front().heard_again = false;
  once_.splice(once_.end(), again_, again_.begin());
}

void ServiceCache::forget_service(Services::iterator service) {
  auto [first, last] = by_key_.equal_range(service->key);
  by_key_.erase(std::find_if(first, last, [&](const auto& entry) { return entry.second == service; }));
  leave_host(*service);
  (service->heard_again ? again_ : once_).erase(service);
}

ServiceCache::Host* ServiceCache::find_host(std::string_view name) {
  return const_cast<Host*>(std::as_const(*this).find_host(name));
}

const ServiceCache::Host* ServiceCache::find_host(std::string_view name) const {
  auto found = hosts_.find(folded_name(name));
  return found == hosts_.end() ? nullptr : &found->second;
}

void ServiceCache::point_to_host(Service& service, const SrvRecord& srv) {
  if (service.srv && same_name(service.srv->value.target, srv.target)) return;
  leave_host(service);
  Host& host = hosts_.try_emplace(folded_name(srv.target), Host{srv.target, {}, {}}).first->second;
  host.services.push_back(service.fullname);
}

void ServiceCache::leave_host(const Service& service) {
  if (!service.srv) return;
  auto host = hosts_.find(folded_name(service.srv->value.target));
  if (host == hosts_.end()) return;
  std::erase(host->second.services, service.fullname);
  if (host->second.services.empty()) hosts_.erase(host);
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

// A record of the service in a packet after the one that brought it in: it is heard again, and
// moves to the end of the services heard again.
void ServiceCache::hear(Services::iterator service) {
  if (service->brought_in_by == packets_taken_) return;
  if (!service->heard_again && newly_heard_again_.size() < kMaxServices) newly_heard_again_.push_back(service->fullname);
  Services& from = service->heard_again ? again_ : once_;
  again_.splice(again_.end(), from, service);
  service->heard_again = true;
  keep_heard_again_bound();
}

// Without its TXT record a service is unresolved; once the record is back it is reported again.
void ServiceCache::forget_txt(Service& service) {
  service.txt.reset();
  service.reported.reset();
}

void ServiceCache::remove_service(std::string_view fullname, std::vector<BrowseEvent>& events) {
  auto found = find_service(fullname);
  if (!found) return;
  events.push_back(ServiceRemoved{(*found)->type, (*found)->fullname});
  forget_service(*found);
}

// Room for one more service: a full cache forgets the oldest service heard once, or, when it
// holds none, the service heard again least recently. Either is remembered as pushed out.
void ServiceCache::make_room() {
  if (service_count() < kMaxServices) return;
  auto victim = once_.empty() ? again_.begin() : once_.begin();
  pushed_out_.add(victim->key);
  forget_service(victim);
}

void ServiceCache::take_service_record(const ResourceRecord& record, Clock::time_point now, std::vector<std::string>& touched,
                                       std::vector<BrowseEvent>& events) {
  auto expires = now + std::chrono::seconds(record.ttl);
  if (const auto* ptr = std::get_if<PtrRecord>(&record.data)) {
    const std::string* type = watched_type(record.name);
    if (!type) return;
    if (record.ttl == 0) return remove_service(ptr->target, events);
    if (auto service = find_service(ptr->target)) {
      (*service)->ptr_expires = expires;
      hear(*service);
    } else {
      make_room();
      const std::size_t key = name_key(ptr->target);
      add_service({*type, ptr->target, key, packets_taken_, pushed_out_.contains(key), expires, {}, {}, {}});
      events.push_back(ServiceFound{*type, ptr->target});
    }
    return;
  }
  auto found = find_service(record.name);
  if (!found) return;
  Service& service = **found;
  hear(*found);
  if (const auto* srv = std::get_if<SrvRecord>(&record.data)) {
    if (record.ttl == 0) return remove_service(record.name, events);
    point_to_host(service, *srv);
    service.srv = Timed<SrvRecord>{*srv, expires};
  } else if (const auto* txt = std::get_if<TxtRecord>(&record.data)) {
    if (record.ttl == 0) {
      forget_txt(service);
    } else {
      service.txt = Timed<std::vector<TxtEntry>>{txt->entries, expires};
    }
  }
  touched.push_back(service.fullname);
}

// A cache-flush record replaces what was heard of its host's addresses of that family on that
// interface; the other records of the packet add to it, and an address the packet repeats keeps
// its place (so the address offered first stays first).
void ServiceCache::take_addresses(const std::vector<ResourceRecord>& records, unsigned interface_index,
                                  Clock::time_point now, std::vector<std::string>& touched) {
  std::vector<Host*> flushed;
  for (const ResourceRecord& record : records) {
    const auto* data = std::get_if<AddressRecord>(&record.data);
    Host* host = data && record.cache_flush ? find_host(record.name) : nullptr;
    if (!host) continue;
    for (HeardAddress& heard : host->addresses) {
      if (heard.interface_index == interface_index && heard.value.is_v4() == data->address.is_v4()) heard.flushing = true;
    }
    flushed.push_back(host);
  }
  for (const ResourceRecord& record : records) take_address_record(record, interface_index, now, touched);
  for (Host* host : flushed) std::erase_if(host->addresses, [](const HeardAddress& heard) { return heard.flushing; });
}

void ServiceCache::take_address_record(const ResourceRecord& record, unsigned interface_index, Clock::time_point now,
                                       std::vector<std::string>& touched) {
  const auto* data = std::get_if<AddressRecord>(&record.data);
  // 0.0.0.0 and :: reach no host: a client given one would connect to itself.
  if (!data || data->address.is_unspecified()) return;
  Host* host = find_host(record.name);
  if (!host) return;  // addresses of hosts that no cached service points to are not kept

  const asio::ip::address address = as_heard(data->address, interface_index);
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
  touched.insert(touched.end(), host->services.begin(), host->services.end());
}

std::vector<BrowseEvent> ServiceCache::take(const std::vector<ResourceRecord>& records, unsigned interface_index,
                                            Clock::time_point now) {
  ++packets_taken_;
  std::vector<BrowseEvent> events;
  std::vector<std::string> touched;
  // A packet may list its records in any order: services first, then what they point to.
  for (const ResourceRecord& record : records) {
    if (std::holds_alternative<PtrRecord>(record.data)) take_service_record(record, now, touched, events);
  }
  for (const ResourceRecord& record : records) {
    if (std::holds_alternative<SrvRecord>(record.data) || std::holds_alternative<TxtRecord>(record.data)) {
      take_service_record(record, now, touched, events);
    }
  }
  take_addresses(records, interface_index, now, touched);
  // A name found and forgotten again within the packet (it brought more names than the cache
  // holds) was never there for a browse.
  std::erase_if(events, [&](const BrowseEvent& event) {
    const auto* found = std::get_if<ServiceFound>(&event);
    return found && !find_service(found->fullname);
  });

  std::unordered_set<std::size_t> reported;
  for (const std::string& fullname : touched) {
    auto service = find_service(fullname);
    if (!service || !reported.insert((*service)->key).second) continue;
    auto info = info_of(**service);
    if (!info || ((*service)->reported && same_for_caller(*info, *(*service)->reported))) continue;
    (*service)->reported = info;
    events.push_back(ServiceResolved{std::move(*info)});
  }
  return events;
}

std::vector<BrowseEvent> ServiceCache::expire(Clock::time_point now) {
  std::vector<BrowseEvent> events;
  std::vector<std::string> expired;
  for (Services* segment : {&once_, &again_}) {
    for (Service& service : *segment) {
      if (service.ptr_expires <= now || (service.srv && service.srv->expires <= now)) {
        expired.push_back(service.fullname);
      } else if (service.txt && service.txt->expires <= now) {
        forget_txt(service);
      }
    }
  }
  for (const std::string& fullname : expired) remove_service(fullname, events);
  for (auto& [key, host] : hosts_) std::erase_if(host.addresses, [&](const auto& a) { return a.expires <= now; });
  return events;
}

std::vector<ServiceInfo> ServiceCache::resolved(std::string_view service_type) const {
  std::vector<ServiceInfo> out;
  for (const Services* segment : {&again_, &once_}) {
    for (const Service& service : *segment) {
      if (!same_name(service.type, service_type)) continue;
      if (auto info = info_of(service)) out.push_back(std::move(*info));
    }
  }
  return out;
}

std::optional<ServiceInfo> ServiceCache::resolved_info(std::string_view fullname) const {
  auto service = find_service(fullname);
  return service ? info_of(**service) : std::nullopt;
}

std::vector<std::string> ServiceCache::take_heard_again() { return std::exchange(newly_heard_again_, {}); }

bool ServiceCache::is_resolved(std::string_view fullname) const {
  auto service = find_service(fullname);
  return service && (*service)->srv && (*service)->txt;
}

bool ServiceCache::heard_again(std::string_view fullname) const {
  auto service = find_service(fullname);
  return service && (*service)->heard_again;
}

std::vector<std::string> ServiceCache::hosts_without_address() const {
  std::vector<std::string> out;
  for (const auto& [key, host] : hosts_) {
    if (!host.addresses.empty()) continue;
    bool wanted = std::any_of(host.services.begin(), host.services.end(), [&](const std::string& fullname) {
      auto service = find_service(fullname);
      return service && (*service)->txt;
    });
    if (wanted) out.push_back(host.name);
  }
  return out;
}

}  // namespace zento::link::mdns
