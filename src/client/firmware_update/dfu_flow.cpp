#include "client/firmware_update/dfu_flow.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/log_throttle.h"
#include "proto/json_writer.h"
#include "proto/msg_parser.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>

namespace zento::dfu {

namespace {

std::atomic<bool> DFU_CLAIMED{false};

// The reply an update acts on, from its own target's messages only; a message without a reply is
// logged and skipped. The other messages on the device's link (a stream of data, or a hostile
// peer's frames) would make a warning each: `foreign` bounds them.
const zento_proto::OtaConfigResp* reply_of(const DfuManager& manager, const proto::ProtoMessage& message,
                                           log::Throttle& foreign) {
  const zento_proto::OtaConfigResp* reply = nullptr;
  bool has_reply = false;
  if (manager.target() == UpdateTarget::Mcu && message.mcu2app() != nullptr) {
    ZLOG_DEBUG(log::targets::kDfuManager, "收到 DFU 消息: {}", proto::log_json(message));
    has_reply = message.mcu2app()->has_ota_resp();
    reply = &message.mcu2app()->ota_resp();
  } else if (manager.target() == UpdateTarget::Ble && message.ble2app() != nullptr) {
    has_reply = message.ble2app()->has_ota_resp();
    reply = &message.ble2app()->ota_resp();
  } else {
    ZLOG_LIMITED_AT(foreign, manager.now(), log::Level::Warn, log::targets::kDfuManager, "收到非 DFU 消息，跳过处理");
    return nullptr;
  }
  if (!has_reply) {
    ZLOG_INFO(log::targets::kDfuManager, "recv: {}", proto::log_json(message));
    return nullptr;
  }
  return reply;
}

core::Task<bool> write(DfuManager& manager, link::DeviceLink& link, Frame frame) {
  auto written = co_await link.send_frame(std::move(frame));
  if (!written) manager.fail(fmt::format("a write to the device failed: {}", written.error().message));
  co_return written.ok();
}

// Parses the device's bytes with a parser of the update's own, which publishes to the update
// alone, and answers each reply in order; a reply's answer is written before the next reply is
// read.
core::Task<void> read_replies(std::shared_ptr<DfuManager> manager, std::shared_ptr<link::DeviceLink> link,
                              link::ChunkReceiver device_bytes, std::string device_id) {
  ZLOG_DEBUG(log::targets::kDfuManager, "Starting read");
  proto::MessageParser parser(std::move(device_id), proto::MsgType::Zento, proto::Routing::Unrouted);
  auto parsed = parser.subscribe();
  // Judged on the update's clock, not the summary thread's: it summarises what it held back when
  // the reader ends.
  log::PendingSummaries summaries_at_end(false);
  log::Throttle foreign_messages(summaries_at_end);
  for (;;) {
    auto chunk = co_await device_bytes.recv();
    if (!chunk) {
      if (chunk.error().kind == core::BroadcastRecvError::Kind::Lagged) {
        ZLOG_ERROR(log::targets::kDfuManager, "解析消息失败: Lagged({})", chunk.error().skipped);
        manager->fail("bytes from the device were lost");
      } else {
        manager->fail("the device's byte stream ended");
      }
      co_return;
    }
    parser.receive_data(*chunk);
    // Drained after every chunk, so the parser's channel never holds more than one chunk's frames.
    for (auto message = parsed.try_recv(); message; message = parsed.try_recv()) {
      const auto* reply = reply_of(*manager, message->message, foreign_messages);
      if (reply == nullptr) continue;
      if (auto answer = manager->handle_reply(*reply)) {
        if (!co_await write(*manager, *link, std::move(*answer))) co_return;
      }
      if (is_terminal(manager->state())) {
        ZLOG_DEBUG(log::targets::kDfuManager, "Read completed");
        co_return;
      }
    }
  }
}

// Ends the update in Error once the device has been silent for too long. The end of the transfer
// may bring the deadline closer, so a change of state wakes the watch as well.
core::Task<void> watch_deadlines(std::shared_ptr<DfuManager> manager, DfuDeadlines deadlines) {
  using namespace asio::experimental::awaitable_operators;
  auto states = manager->watch_state();
  for (;;) {
    const auto due = manager->deadline(deadlines);
    const auto now = manager->now();
    if (now < due) {
      (void)co_await (core::sleep_for(due - now) || states.changed());
      continue;
    }
    const DfuState state = manager->state();
    if (state == DfuState::TransferFinished || state == DfuState::Rebooting) {
      manager->fail(fmt::format("the device did not report rebooted within {} ms", deadlines.reboot.count()));
    } else {
      manager->fail(fmt::format("no reply from the device for {} ms", deadlines.reply.count()));
    }
    co_return;
  }
}

core::Task<void> fail_at_link_end(std::shared_ptr<DfuManager> manager, LinkEnd link_end) {
  co_await link_end();
  manager->fail("the connection to the device ended");
}

// Logs how long the transfer took.
core::Task<void> monitor_state(std::shared_ptr<DfuManager> manager) {
  auto states = manager->watch_state();
  const auto start = manager->now();
  for (;;) {
    if (!co_await states.changed()) co_return;
    const DfuState state = states.borrow();
    if (is_terminal(state)) co_return;
    if (state == DfuState::TransferFinished) {
      const auto elapsed = std::max(manager->now() - start, Clock::duration::zero());
      ZLOG_INFO(log::targets::kDfuManager, "DFU 传输完成！");
      ZLOG_INFO(log::targets::kDfuManager, "DFU 总耗时: {:.1f} 秒", std::chrono::duration<float>(elapsed).count());
    }
  }
}

core::Task<void> stop(const core::JoinHandle<void>& task) {
  if (!task.valid()) co_return;
  task.abort();
  (void)co_await task.join();
}

// The last steps of every way out. Whatever ends the flow before the update has ended
// (cancellation, a panic) ends it in Error; then the transport's patience and the claim go, and
// only then is the final state reported.
struct EndOfUpdate {
  std::shared_ptr<DfuManager> manager;
  DfuClaim claim;
  std::shared_ptr<const void> patience;
  ~EndOfUpdate() {
    manager->fail("the update was stopped");
    patience.reset();
    { DfuClaim released = std::move(claim); }
    manager->post_final_report();
  }
};

}  // namespace

DfuTransport::DfuTransport(std::shared_ptr<link::DeviceLink> device_link, std::string name, LinkEnd ended,
                           std::shared_ptr<const void> held)
    : link(std::move(device_link)),
      device_bytes(link->subscribe_data_stream()),
      device_id(std::move(name)),
      link_end(std::move(ended)),
      patience(std::move(held)) {}

std::optional<DfuClaim> DfuClaim::take() {
  if (DFU_CLAIMED.exchange(true)) return std::nullopt;
  return DfuClaim();
}

DfuClaim::~DfuClaim() {
  if (held_) DFU_CLAIMED.store(false);
}

core::Task<Result<void, std::string>> run_dfu(DfuClaim claim, std::shared_ptr<DfuManager> manager, DfuImage image,
                                              DfuTransport transport, DfuDeadlines deadlines) {
  EndOfUpdate end_of_update{manager, std::move(claim), std::move(transport.patience)};
  auto start_command = manager->start(image);
  if (!start_command) co_return Err{std::move(start_command).error()};
  auto states = manager->watch_state();
  core::AbortOnUnwind<void> monitor;
  if (DFU_STATE_CALLBACK->is_set()) {
    monitor.task = core::spawn(monitor_state(manager));
  }
  core::AbortOnUnwind<void> reader{core::spawn(
      read_replies(manager, transport.link, std::move(transport.device_bytes), std::move(transport.device_id)))};
  core::AbortOnUnwind<void> watchdog{core::spawn(watch_deadlines(manager, deadlines))};
  core::AbortOnUnwind<void> link_watch;
  if (transport.link_end) link_watch.task = core::spawn(fail_at_link_end(manager, std::move(transport.link_end)));
  co_await write(*manager, *transport.link, std::move(*start_command));

  while (!is_terminal(states.borrow())) {
    if (!co_await states.changed()) break;
  }
  // The update's tasks are gone before it reports its end.
  for (auto* owned : {&monitor, &reader, &watchdog, &link_watch}) co_await stop(owned->task);
  const DfuState end = manager->state();
  if (end == DfuState::Success) {
    ZLOG_INFO(log::targets::kDfuManager, "DFU 流程成功完成");
    co_return Result<void, std::string>();
  }
  ZLOG_WARN(log::targets::kDfuManager, "状态为 Error，退出循环");
  co_return Err{fmt::format("DFU 流程错误，状态: {}", dfu_state_name(end))};
}

}  // namespace zento::dfu
