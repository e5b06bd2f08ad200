#include "python/mdns_functions.h"

#include "core/log_targets.h"
#include "link/mdns/mdns_discovery.h"
#include "python/bind/asyncio_bridge.h"
#include "python/bind/entry.h"
#include "python/callback_delivery.h"
#include "python/callback_lanes.h"
#include "python/type_texts.h"
#include "python/records.h"

#include <fmt/format.h>

namespace zento::python {

namespace bind {
// The result of mdns_start_scan: the tuple (address, port).
template <>
struct ToPy<link::mdns::ServiceEndpoint> {
  static PyResult<Object> convert(const link::mdns::ServiceEndpoint& endpoint) {
    return tuple_of(to_py(endpoint.addr), to_py(endpoint.port));
  }
};
}  // namespace bind

constinit const core::Lazy<PyCallbackSlot> MDNS_RESULT_CALLBACK{[] { return new PyCallbackSlot(*MDNS_LANE); }};

namespace {

using bind::Object;
using link::mdns::MdnsScanResult;
using link::mdns::ReportReceipt;
using link::mdns::ServiceEndpoint;

// The headset counts as told once the callable has returned; a result dropped on its way leaves
// it to be reported again.
void deliver_mdns_result(PyCallbackSlot::Generation generation, MdnsScanResult result, ReportReceipt receipt) {
  deliver(
      *MDNS_RESULT_CALLBACK, generation,
      [result = std::move(result)]() mutable { return bind::tuple_of(bind::new_instance(kMdnsScanResult, std::move(result))); },
      log::targets::kPyModZento, "Error in Python mdns callback: {}", [receipt = std::move(receipt)]() mutable { receipt.told(); });
}

core::Task<bind::PyResult<ServiceEndpoint>> scan_once(std::optional<std::string> with_sn) {
  auto found = co_await link::mdns::find_mdns_service(std::move(with_sn));
  if (!found) co_return Err{bind::PyError::runtime_error(fmt::format("Failed to scan for mDNS service: {}", found.error()))};
  co_return std::move(*found);
}

// The scan reports for `generation` of the slot.
core::Task<bind::PyResult<void>> start_continuous_scan(PyCallbackSlot::Generation generation) {
  link::mdns::start_mdns_scan_with_callback([generation](MdnsScanResult result, ReportReceipt receipt) {
    deliver_mdns_result(generation, std::move(result), std::move(receipt));
  });
  co_return bind::PyResult<void>();
}

core::Task<bind::PyResult<void>> stop_scans() {
  link::mdns::stop_mdns_scan();
  co_return bind::PyResult<void>();
}

bind::PyResult<Object> mdns_start_scan(std::optional<std::string> with_sn) {
  return bind::future_from(scan_once(std::move(with_sn)));
}

// The callable is replaced at the call, even when no event loop runs to start the scan. A new
// scan tells its callable every headset known, so what the previous scan raised and has not yet
// delivered is dropped (a new generation): each headset reaches the new callable once. A None
// callable is kept as it is and fails at each result, like any object that cannot be called.
bind::PyResult<Object> mdns_start_scan_multi(Object callback) {
  MDNS_RESULT_CALLBACK->set(std::move(callback));
  return bind::future_from(start_continuous_scan(MDNS_RESULT_CALLBACK->retire()));
}

// The callable is released at the call, with the interpreter lock at hand; the scan's own stop
// empties its hook before it ends the browse.
bind::PyResult<Object> mdns_stop_scan() {
  auto future = bind::future_from(stop_scans());
  if (future) MDNS_RESULT_CALLBACK->set(Object());
  return future;
}

constexpr bind::Param kWithSnParams[] = {{"with_sn", {}, "None"}};
constexpr bind::Param kCallbackParams[] = {{"callback", "typing.Callable[[MdnsScanResult], object]"}};

constexpr bind::Signature kMdnsStartScanSig{"", "mdns_start_scan", bind::CallKind::Function, kWithSnParams,
                                              "asyncio.Future[builtins.tuple[str, int]]"};
constexpr bind::Signature kMdnsStartScanMultiSig{"", "mdns_start_scan_multi", bind::CallKind::Function, kCallbackParams,
                                                   type_texts::kFutureOfUnit};
constexpr bind::Signature kMdnsStopScanSig{"", "mdns_stop_scan", bind::CallKind::Function, {}, type_texts::kFutureOfUnit};

}  // namespace

constinit const bind::FunctionDecl kMdnsStartScan = bind::def<kMdnsStartScanSig, &mdns_start_scan>();
constinit const bind::FunctionDecl kMdnsStartScanMulti = bind::def<kMdnsStartScanMultiSig, &mdns_start_scan_multi>();
constinit const bind::FunctionDecl kMdnsStopScan = bind::def<kMdnsStopScanSig, &mdns_stop_scan>();

}  // namespace zento::python
