// The mDNS packet parser and its scan of names over arbitrary packets, and the browser's cache over
// whatever they accept: none may read outside the packet, loop or grow past its bounds, the scan
// must find the names the parser reads, and every text that reaches Python must be valid UTF-8
// whatever bytes the packet held.
#include "core/utf8_text.h"
#include "link/mdns/dns_parser.h"
#include "link/mdns/service_cache.h"

#include <cstdlib>

using namespace zento::link::mdns;

namespace {

constexpr const char* kType = "_tolvane-eeg._tcp.local.";

void check_text(const std::string& bytes) {
  std::string text = zento::core::utf8_lossy(bytes);
  if (zento::core::utf8_lossy(text) != text) std::abort();  // valid UTF-8 passes unchanged
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_response({data, size});
  auto scanned = scan_names({data, size});
  if (bool(parsed) != bool(scanned)) std::abort();
  if (!parsed) return 0;
  // The scan finds the records the parser reads, in order, besides those whose data the parser
  // finds malformed (the scan checks a PTR's name alone).
  std::size_t found = 0;
  for (const ResourceRecord& record : parsed->records) {
    if (record.name.size() > 2 * 255) std::abort();  // 255 wire bytes, each escaped at most once
    const auto* ptr = std::get_if<PtrRecord>(&record.data);
    auto same = [&](const RecordNames& names) {
      return names.owner == name_key(record.name) && names.is_ptr == (ptr != nullptr) &&
             (!ptr || names.target == name_key(ptr->target));
    };
    while (found < scanned->size() && !same((*scanned)[found])) ++found;
    if (found++ == scanned->size()) std::abort();
  }
  // The packet arrives twice, a second apart, and then time moves on: the cache takes in, compares
  // with what it reported and expires records of the same input.
  ServiceCache cache;
  cache.watch(kType);
  auto now = ServiceCache::Clock::now();
  const PacketOrigin origin{1, asio::ip::address_v4::loopback()};
  cache.take(parsed->records, origin, now);
  cache.take(parsed->records, origin, now + std::chrono::seconds(1));
  auto resolved = cache.resolved(kType);
  if (resolved.size() > ServiceCache::kMaxServices) std::abort();
  for (const ServiceInfo& info : resolved) {
    if (info.addresses.size() > ServiceCache::kMaxAddressesPerHost) std::abort();
    check_text(info.fullname);
    check_text(info.hostname);
    for (const TxtEntry& entry : info.properties) {
      check_text(entry.key);
      if (entry.value) check_text(*entry.value);
    }
  }
  cache.expire(now + std::chrono::seconds(2));
  return 0;
}
