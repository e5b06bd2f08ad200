#include "client/firmware_update/tcp_dfu.h"

#include "client/firmware_update/dfu_flow.h"
#include "client/firmware_update/dfu_image.h"
#include "core/log.h"
#include "core/log_targets.h"

namespace zento::dfu {

namespace {

core::Task<void> reader_ended(core::JoinHandle<void> reader) { (void)co_await reader.join(); }

// The connection ends with its reader: the peer closed, a read failed, or the client disconnected.
LinkEnd connection_end(core::JoinHandle<void> reader) {
  return [reader = std::move(reader)] { return reader_ended(reader); };
}

core::Task<void> run_in_background(DfuClaim claim, std::shared_ptr<DfuManager> manager, DfuImage image,
                                   DfuTransport transport, DfuDeadlines deadlines) {
  auto done = co_await run_dfu(std::move(claim), std::move(manager), std::move(image), std::move(transport), deadlines);
  if (!done) ZLOG_ERROR(log::targets::kTcpClient, "Failed to start TCP DFU: {}", done.error());
}

}  // namespace

core::Task<Result<void, std::string>> tcp_start_dfu(link::SharedTcpClient client, std::string ota_path,
                                                    DfuDeadlines deadlines, ImageLoader load) {
  auto claim = DfuClaim::take();
  if (!claim) co_return Err{std::string(kDfuAlreadyRunning)};
  if (!dfu_file_exists(ota_path)) co_return Err{fmt::format("OTA file does not exist: {}", ota_path)};
  // Read before the client lock is taken: a slow disk must not hold up the client's commands.
  auto image = co_await load_dfu_file_in_background(ota_path, std::move(load));
  if (!image) co_return Err{std::move(image).error()};

  std::optional<DfuTransport> transport;
  {
    auto locked = co_await client.lock();
    // A reader that ended by itself (the device closed, went silent, a read failed) left no
    // connection to update over.
    const auto reader = locked->reader_task();
    if (!locked->connected() || !reader.valid() || reader.is_finished()) {
      co_return Err{std::string("No active connection")};
    }
    // The update's link needs no lock of its own: a send takes the socket's write half, which is
    // what keeps the update's frames and the client's commands whole on the socket.
    transport.emplace(std::make_shared<link::TcpClient>(locked->writer_copy()),
                      fmt::format("{}:{}", locked->addr().to_string(), locked->port()), connection_end(reader),
                      std::make_shared<const link::ReadTimeoutControl::Suspension>(locked->suspend_read_timeout()));
  }
  ZLOG_INFO(log::targets::kTcpClient, "Starting TCP DFU...");
  core::spawn(run_in_background(std::move(*claim), std::make_shared<DfuManager>(UpdateTarget::Mcu),
                                std::move(*image), std::move(*transport), deadlines));
  co_return Result<void, std::string>();
}

}  // namespace zento::dfu
