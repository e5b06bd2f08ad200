// The mDNS packet parser over arbitrary packets, and the browser's cache over whatever it accepts:
// neither may read outside the packet, loop or grow past its bounds, and every text that reaches
// Python must be valid UTF-8 whatever bytes the packet held. The quick reading of a packet's service
// names finds each one the parser reads, so no packet about a known service passes for new names.
#include "core/utf8_text.h"
#include "link/mdns/dns_parser.h"
#include "link/mdns/service_cache.h"

#include <algorithm>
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
  if (!parsed) return 0;
  const auto keys = service_name_keys({data, size});
  auto found = [&](const std::string& name) { return std::find(keys.begin(), keys.end(), name_key(name)) != keys.end(); };
  for (const ResourceRecord& record : parsed->records) {
    if (record.name.size() > 2 * 255) std::abort();  // 255 wire bytes, each escaped at most once
    const auto* ptr = std::get_if<PtrRecord>(&record.data);
    if (ptr && !found(ptr->target)) std::abort();
    if (std::holds_alternative<SrvRecord>(record.data) || std::holds_alternative<TxtRecord>(record.data)) {
      if (!found(record.name)) std::abort();
    }
  }
  // The packet arrives twice, a second apart, and then time moves on: the cache takes in, compares
  // with what it reported and expires records of the same input.
  ServiceCache cache;
  cache.watch(kType);
  auto now = ServiceCache::Clock::now();
  cache.take(parsed->records, 1, now);
  cache.take(parsed->records, 1, now + std::chrono::seconds(1));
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
