// Headset discovery over mDNS: the continuous scan that hands every resolved headset to
// MDNS_RESULT_HOOK, the one-shot scan that waits for one headset (optionally by serial number),
// and the stop that ends both. Headsets announce the service type kMdnsServiceType with the TXT
// properties "sn" and "model".
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "core/result.h"
#include "core/task.h"
#include "link/mdns/mdns_scan_result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zento::link::mdns {

inline constexpr const char* kMdnsServiceType = "_tolvane-eeg._tcp.local.";

// Comes with each report of the continuous scan: the scan counts the headset as told once told()
// was called, when the report reached the application. A receipt destroyed untold (the report was
// dropped on its way) has the headset reported again. Move-only; any thread.
class ReportReceipt {
 public:
  ReportReceipt(std::uint64_t subscription, std::string fullname)
      : subscription_(subscription), fullname_(std::move(fullname)) {}
  ReportReceipt(ReportReceipt&& other) noexcept
      : subscription_(std::exchange(other.subscription_, std::nullopt)), fullname_(std::move(other.fullname_)), told_(other.told_) {}
  ReportReceipt& operator=(ReportReceipt&&) = delete;
  ~ReportReceipt();

  void told() { told_ = true; }

 private:
  std::optional<std::uint64_t> subscription_;  // none once moved from
  std::string fullname_;
  bool told_ = false;
};

using MdnsResultHook = core::Hook<void(MdnsScanResult, ReportReceipt)>;

// Receives each headset the continuous scan resolves, on the scan task's thread.
extern const core::Lazy<MdnsResultHook> MDNS_RESULT_HOOK;

struct ServiceEndpoint {
  std::string addr;  // IPv4 dotted, or IPv6 compressed; a link-local one with "%" and its interface
  std::uint16_t port = 0;
};

// Starts the continuous scan, reporting to `report`, which the hook holds from now on. A scan
// already running is replaced by the new one: it reports nothing more (its reporter leaves the
// hook under the same lock), while the new one reports the headsets known now and every one
// resolved later, so the new reporter is told each headset once. The browse is started before this
// returns, so a later stop ends it.
void start_mdns_scan_with_callback(MdnsResultHook::Fn report);

// Waits, without a time limit, for the first resolved headset that has an address and, when
// `with_sn` is given, whose "sn" property is `with_sn` or absent. Its address is the first the
// headset offers: IPv4 or a global one when there is one, else a link-local one with its interface.
// Fails with the browser's error text, or "No service found" once the browse is stopped.
core::Task<Result<ServiceEndpoint, std::string>> find_mdns_service(std::optional<std::string> with_sn);

// Empties the hook and ends every scan: the continuous one and any pending one-shot.
void stop_mdns_scan();

}  // namespace zento::link::mdns
