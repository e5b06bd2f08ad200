#include "link/mdns/mdns_discovery.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/mutex.h"
#include "core/utf8_text.h"
#include "link/mdns/mdns_daemon.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace zento::link::mdns {

const core::Lazy<core::Hook<void(MdnsScanResult)>> MDNS_RESULT_HOOK([] { return new core::Hook<void(MdnsScanResult)>(); });

namespace {

using Clock = std::chrono::steady_clock;

// The continuous scan task, if one runs. `stopped` is the running task's own flag: a stop sets it
// so that events still queued for the old task reach no callback installed after the stop.
struct ContinuousScan {
  core::Mutex mutex{"mDNS scan"};
  std::shared_ptr<std::atomic<bool>> stopped;  // null when no task runs
};

const core::Lazy<ContinuousScan> CONTINUOUS_SCAN([] { return new ContinuousScan(); });

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void log_resolved(const ServiceInfo& info, Clock::time_point start) {
  ZLOG_DEBUG(log::targets::kMdns, "At {:.3f}s: Resolved a new service: \n{}\n host: {}\n port: {}", seconds_since(start),
             core::utf8_lossy(info.fullname), core::utf8_lossy(info.hostname), info.port);
}

void log_addresses(const std::vector<asio::ip::address>& addresses) {
  for (const auto& address : addresses) ZLOG_INFO(log::targets::kMdns, "Resolved Address: {}", address.to_string());
}

void log_event(const BrowseEvent& event, Clock::time_point start) {
  if (std::holds_alternative<SearchStopped>(event)) {
    ZLOG_INFO(log::targets::kMdns, "SearchStopped");
  } else {
    ZLOG_DEBUG(log::targets::kMdns, "At {:.3f}s: {}", seconds_since(start), event_name(event));
  }
}

// Logs the "model" and "sn" properties that are present; returns the text of "sn".
std::optional<std::string> log_properties(const ServiceInfo& info) {
  if (auto model = property_text(info, "model")) ZLOG_INFO(log::targets::kMdns, "Model: {}", *model);
  auto sn = property_text(info, "sn");
  if (sn) ZLOG_INFO(log::targets::kMdns, "SN: {}", *sn);
  return sn;
}

core::Task<void> mdns_scan_task(MdnsDaemon::Events events, std::shared_ptr<std::atomic<bool>> stopped) {
  ZLOG_DEBUG(log::targets::kMdns, "Starting mdns scan with callback");
  const auto start = Clock::now();
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      ZLOG_INFO(log::targets::kMdns, "Receiver disconnected");
      break;
    }
    const auto* resolved = std::get_if<ServiceResolved>(&*event);
    if (!resolved) {
      log_event(*event, start);
      continue;
    }
    const ServiceInfo& info = resolved->info;
    log_resolved(info, start);
    if (info.addresses.empty()) {
      ZLOG_WARN(log::targets::kMdns, "No address found for service: {}", core::utf8_lossy(info.fullname));
      continue;
    }
    log_addresses(info.addresses);
    auto sn = log_properties(info);
    if (stopped->load()) continue;
    (*MDNS_RESULT_HOOK)(MdnsScanResult{core::utf8_lossy(info.fullname), core::utf8_lossy(info.hostname), info.addresses.front().to_string(),
                                       info.port, sn.value_or(""), property_text(info, "model").value_or("")});
  }
  stopped->store(true);  // a later start runs a new task
  ZLOG_INFO(log::targets::kMdns, "mdns scan stopped");
}

}  // namespace

void start_mdns_scan_with_callback() {
  ZLOG_INFO(log::targets::kMdns, "Starting mdns scan");
  ContinuousScan& scan = *CONTINUOUS_SCAN;
  std::lock_guard lock(scan.mutex);
  if (scan.stopped && !scan.stopped->load()) return;
  auto events = MDNS_DAEMON->browse(kMdnsServiceType);
  if (!events) {
    ZLOG_WARN(log::targets::kMdns, "Failed to start mdns browse: {}", events.error());
    return;
  }
  scan.stopped = std::make_shared<std::atomic<bool>>(false);
  core::spawn(mdns_scan_task(std::move(*events), scan.stopped));
}

core::Task<Result<ServiceEndpoint, std::string>> find_mdns_service(std::optional<std::string> with_sn) {
  ZLOG_INFO(log::targets::kMdns, "Starting mdns scan");
  const auto start = Clock::now();
  auto events = MDNS_DAEMON->browse(kMdnsServiceType);
  if (!events) co_return Err{std::move(events).error()};
  for (;;) {
    auto event = co_await events->recv();
    if (!event) {
      ZLOG_INFO(log::targets::kMdns, "Receiver disconnected");
      co_return Err{std::string("No service found")};
    }
    const auto* resolved = std::get_if<ServiceResolved>(&*event);
    if (!resolved) {
      log_event(*event, start);
      continue;
    }
    const ServiceInfo& info = resolved->info;
    log_resolved(info, start);
    // A link-local IPv6 address needs its interface, which a bare address text cannot carry.
    std::vector<asio::ip::address> usable;
    std::copy_if(info.addresses.begin(), info.addresses.end(), std::back_inserter(usable),
                 [](const auto& a) { return a.is_v4() || !a.to_v6().is_link_local(); });
    if (usable.empty()) {
      ZLOG_WARN(log::targets::kMdns, "No address found for service: {}", core::utf8_lossy(info.fullname));
      continue;
    }
    log_addresses(usable);
    if (with_sn) {
      auto sn = log_properties(info);
      if (sn && *sn != *with_sn) continue;
    }
    co_return ServiceEndpoint{usable.front().to_string(), info.port};
  }
}

void stop_mdns_scan() {
  ZLOG_INFO(log::targets::kMdns, "Stopping mdns scan");
  ZLOG_DEBUG(log::targets::kMdns, "Clearing mdns scan result callback");
  MDNS_RESULT_HOOK->clear();
  ContinuousScan& scan = *CONTINUOUS_SCAN;
  // Under the scan's lock, so that a start cannot slip its new browse in before this stop.
  std::lock_guard lock(scan.mutex);
  if (scan.stopped) scan.stopped->store(true);
  scan.stopped.reset();
  MDNS_DAEMON->stop_browse(kMdnsServiceType);
}

}  // namespace zento::link::mdns
