#include "link/mdns/mdns_discovery.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/log_throttle.h"
#include "core/mutex.h"
#include "core/runtime_unavailable.h"
#include "core/utf8_text.h"
#include "link/mdns/mdns_daemon.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace zento::link::mdns {

const core::Lazy<MdnsResultHook> MDNS_RESULT_HOOK([] { return new MdnsResultHook(); });

ReportReceipt::~ReportReceipt() {
  if (subscription_) MDNS_DAEMON->acknowledge(*subscription_, std::move(fullname_), told_);
}

namespace {

using Clock = std::chrono::steady_clock;

// The continuous scan task, if one runs. `stopped` is the running task's own flag: a stop, or a
// start that replaces the task, sets it so that events still queued for the old task reach no
// callback installed after that. The task reports under `mutex`, so once the flag is set under it
// the old task reports nothing more.
struct ContinuousScan {
  core::Mutex mutex{"mDNS scan"};
  std::shared_ptr<std::atomic<bool>> stopped;  // null when no task runs
  core::JoinHandle<void> task;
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

// The address a scan gives for a service: the first it offers, so IPv4 or a global address when
// there is one, else a link-local one written with its interface ("fe80::1%eth0").
std::string address_text(const ServiceInfo& info) { return info.addresses.front().to_string(); }

// Whether the scan takes a resolved service that has an address (and ends with it). The receipt
// acknowledges the service to the browse when it is destroyed: told unless a report it went with
// was dropped.
using Taker = std::function<bool(const ServiceInfo&, ReportReceipt)>;

// The loop of both scans: logs each event as it comes and hands each resolved service that has an
// address to `take`, until `take` accepts one (returned) or the queue closes (nothing). A network
// may resolve services without an address faster than anyone reads their records: they are
// logged through the loop's throttle.
core::Task<std::optional<ServiceInfo>> scan_loop(MdnsDaemon::Subscribed& browse, Taker take) {
  const auto start = Clock::now();
  log::Throttle no_address_logs;
  for (;;) {
    auto event = co_await browse.events.recv();
    if (!event) {
      ZLOG_INFO(log::targets::kMdns, "Receiver disconnected");
      co_return std::nullopt;
    }
    auto* resolved = std::get_if<ServiceResolved>(&*event);
    if (!resolved) {
      log_event(*event, start);
      continue;
    }
    const ServiceInfo& info = resolved->info;
    ReportReceipt receipt(browse.id, info.fullname);
    log_resolved(info, start);
    if (info.addresses.empty()) {
      // Reported once an address arrives, which the browse tells as a change.
      receipt.told();
      ZLOG_WARN_LIMITED(no_address_logs, log::targets::kMdns, "No address found for service: {}", core::utf8_lossy(info.fullname));
      continue;
    }
    log_addresses(info.addresses);
    if (take(info, std::move(receipt))) co_return std::move(resolved->info);
  }
}

// Reports each service to MDNS_RESULT_HOOK until the browse ends; reports nothing once `stopped`.
core::Task<void> mdns_scan_task(MdnsDaemon::Subscribed browse, std::shared_ptr<std::atomic<bool>> stopped) {
  ZLOG_DEBUG(log::targets::kMdns, "Starting mdns scan with callback");
  co_await scan_loop(browse, [stopped](const ServiceInfo& info, ReportReceipt receipt) {
    auto sn = log_properties(info);
    MdnsScanResult result{core::utf8_lossy(info.fullname), core::utf8_lossy(info.hostname), address_text(info), info.port,
                          sn.value_or(""), property_text(info, "model").value_or("")};
    // This task runs on a worker of a runtime, where the hook only queues the call to the
    // application: no application code runs under the scan's lock. With no one to report to,
    // there is nothing left to tell.
    // A stop that empties the hook between the two leaves the receipt untold: what is reported
    // next finds the scan stopped.
    std::lock_guard lock(CONTINUOUS_SCAN->mutex);
    if (stopped->load() || !MDNS_RESULT_HOOK->is_set()) {
      receipt.told();
      return false;
    }
    (*MDNS_RESULT_HOOK)(std::move(result), std::move(receipt));
    return false;
  });
  stopped->store(true);
  ZLOG_INFO(log::targets::kMdns, "mdns scan stopped");
}

// The daemon starts with the first browse: a thread it cannot start fails a one-shot scan as a
// browse that cannot start does, with the scan's own error (the next scan tries again).
Result<MdnsDaemon::Subscribed, std::string> browse_once() {
  try {
    return MDNS_DAEMON->browse(kMdnsServiceType);
  } catch (const core::RuntimeUnavailable& unavailable) {
    return Err{std::string(unavailable.what())};
  }
}

}  // namespace

void start_mdns_scan_with_callback(MdnsResultHook::Fn report) {
  ZLOG_INFO(log::targets::kMdns, "Starting mdns scan");
  ContinuousScan& scan = *CONTINUOUS_SCAN;
  std::lock_guard lock(scan.mutex);
  auto events = MDNS_DAEMON->browse(kMdnsServiceType);
  if (!events) {
    ZLOG_WARN(log::targets::kMdns, "Failed to start mdns browse: {}", events.error());
    return;
  }
  // A task already running gives way to the new one, as a stop and a start would, except that the
  // browse goes on: the new task is told the services known now, to report them to the callback
  // stored now, and the old one reports nothing more.
  if (scan.stopped) {
    scan.stopped->store(true);
    scan.task.abort();
  }
  MDNS_RESULT_HOOK->set(std::move(report));
  scan.stopped = std::make_shared<std::atomic<bool>>(false);
  scan.task = core::spawn(mdns_scan_task(std::move(*events), scan.stopped));
}

core::Task<Result<ServiceEndpoint, std::string>> find_mdns_service(std::optional<std::string> with_sn) {
  ZLOG_INFO(log::targets::kMdns, "Starting mdns scan");
  auto events = browse_once();
  if (!events) co_return Err{std::move(events).error()};
  auto taken = co_await scan_loop(*events, [&with_sn](const ServiceInfo& info, ReportReceipt receipt) {
    receipt.told();  // looked at: a one-shot tells no one
    if (!with_sn) return true;
    auto sn = log_properties(info);
    return !sn || *sn == *with_sn;
  });
  if (!taken) co_return Err{std::string("No service found")};
  co_return ServiceEndpoint{address_text(*taken), taken->port};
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
