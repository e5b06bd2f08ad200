#include "link/ble/connection.h"

#include "core/log.h"
#include "core/log_format.h"
#include "core/utf8_text.h"
#include "link/ble/ble_callbacks.h"
#include "link/ble/ble_deadline.h"
#include "link/ble/ble_log.h"
#include "link/ble/central_adapter.h"
#include "link/ble/discovery_callbacks.h"
#include "link/ble/gatt_profile.h"
#include "link/ble/peripheral_link.h"
#include "link/ble/uuid_text.h"
#include "proto/frame_dump.h"
#include "proto/msg_type.h"

namespace zento::link::ble {

namespace {

std::shared_ptr<Adapter> adapter_or_log() {
  std::shared_ptr<Adapter> adapter = get_central_adapter();
  if (!adapter) ZLOG_ERROR(kBleLogTarget, "No central adapter available.");
  return adapter;
}

// Reads one Device Information text; a missing characteristic or a failed read gives "".
core::Task<std::string> read_characteristic_text(Peripheral& peripheral, const core::Uuid& uuid) {
  std::vector<Characteristic> characteristics = peripheral.characteristics();
  const Characteristic* c = find_characteristic(characteristics, uuid);
  if (c == nullptr) co_return std::string();
  auto value = co_await within(operation_deadline(), peripheral.read(*c));
  if (!value) co_return std::string();
  co_return core::utf8_lossy(*value);
}

core::Task<void> subscribe_battery(Peripheral& peripheral, std::span<const Characteristic> characteristics) {
  const Characteristic* battery = find_characteristic(characteristics, kBatteryLevel);
  if (battery == nullptr) {
    ZLOG_INFO(kBleLogTarget, "Battery characteristic not found.");
    co_return;
  }
  if (auto subscribed = co_await within(operation_deadline(), peripheral.subscribe(*battery)); !subscribed) {
    ZLOG_ERROR(kBleLogTarget, "Failed to subscribe to battery characteristic: {}", subscribed.error().message);
  }
  auto level = co_await within(operation_deadline(), peripheral.read(*battery));
  if (!level) {
    ZLOG_ERROR(kBleLogTarget, "Failed to read battery level: {}", level.error().message);
  } else if (level->empty()) {
    ZLOG_WARN(kBleLogTarget, "Battery level value is empty.");
  } else {
    ZLOG_INFO(kBleLogTarget, "Read battery level: {}", level->front());
  }
}

core::Task<void> report_device_info(Peripheral& peripheral) {
  BLEDeviceInfo info;
  for (auto [uuid, field] : {std::pair{kDeviceInformation[0], &BLEDeviceInfo::manufacturer},
                             std::pair{kDeviceInformation[1], &BLEDeviceInfo::model},
                             std::pair{kDeviceInformation[2], &BLEDeviceInfo::serial},
                             std::pair{kDeviceInformation[3], &BLEDeviceInfo::hardware},
                             std::pair{kDeviceInformation[4], &BLEDeviceInfo::firmware}}) {
    info.*field = co_await read_characteristic_text(peripheral, uuid);
  }
  ZLOG_INFO(kBleLogTarget,
            "Device info: BLEDeviceInfo {{ manufacturer: {:?}, model: {:?}, serial: {:?}, hardware: {:?}, firmware: {:?} }}",
            info.manufacturer, info.model, info.serial, info.hardware, info.firmware);
  invoke_device_info_callback(peripheral.id(), std::move(info));
}

std::string characteristic_text(const Characteristic& c) {
  return fmt::format("Characteristic {{ uuid: {}, service_uuid: {}, properties: 0x{:02x} }}", c.uuid.to_string(),
                     c.service.to_string(), c.properties);
}

// Hands every notification of one connection to the application, until the link goes down.
core::Task<void> notification_listener(std::shared_ptr<Peripheral> peripheral, NotificationStream stream, PeripheralLink& link,
                                       PeripheralLink::ListenerClaim claim) {
  struct Release {
    PeripheralLink& link;
    PeripheralLink::ListenerTurn turn;
    ~Release() { link.release_listener(turn); }
  } release{link, claim.turn};
  // A dropped link's listener may still be handing its notifications to the callback: this link's
  // wait in their stream until it has ended.
  if (claim.previous.valid()) (void)co_await claim.previous.join();
  auto properties = co_await within(operation_deadline(), peripheral->properties());
  if (!properties) {
    ZLOG_ERROR(kBleLogTarget, "Failed to process notifications data: {}", properties.error().message);
    co_return;
  }
  const std::string name = *properties && (*properties)->local_name ? *(*properties)->local_name : std::string("N/A");
  const core::Uuid id = peripheral->id();
  while (std::optional<Notification> n = co_await stream.recv()) {
    if (is_data_characteristic(n->characteristic)) {
      // A data notification is a piece of a frame, too small to find a pass phrase in: only its
      // length is shown here, and the parser logs each whole frame with the pass phrase masked.
      ZLOG_TRACE(kBleLogTarget, "Received uuid: {}, value: {} bytes", n->characteristic.to_string(), n->value.size());
      ZLOG_TRACE(kBleLogTarget, "{}, Received data: {} bytes", name, n->value.size());
      link.publish_data(claim.turn, n->value);
      // The next notification is taken once the callback has returned: a slow callback fills the
      // bounded stream, which then drops, instead of a queue behind it growing.
      co_await run_received_data_callback(id, std::move(n->value));
    } else if (n->characteristic == kBatteryLevel) {
      ZLOG_TRACE(kBleLogTarget, "Received uuid: {}, value: {}", n->characteristic.to_string(), log::decimal(n->value));
      // An empty value carries no level.
      if (n->value.empty()) {
        ZLOG_WARN(kBleLogTarget, "{}, empty battery level notification", name);
        continue;
      }
      ZLOG_DEBUG(kBleLogTarget, "{}, battery level: {}", name, n->value.front());
      run_battery_level_callback(id, n->value.front());
    }
  }
}

// Takes the link down if this attempt brought it up: `brought_up`, or, for a connect of the central
// still running (`connecting`), once it ends well. A link that was up before (`was_up`) stays.
core::Task<void> take_down(std::shared_ptr<Peripheral> peripheral, std::optional<core::JoinHandle<BleResult<void>>> connecting,
                           bool was_up, bool brought_up) {
  if (connecting) {
    auto outcome = co_await connecting->join();
    brought_up = outcome && *outcome && !was_up;
  }
  if (!brought_up || !peripheral->is_connected()) co_return;
  ZLOG_INFO(kBleLogTarget, "Taking down the link to peripheral {} that a failed or abandoned connect brought up",
            peripheral->id().to_string());
  (void)co_await within(operation_deadline(), peripheral->disconnect());
}

// The link as one connect attempt leaves it. The central's connect runs as a task of its own, since
// the central may complete it after the attempt stopped waiting (its deadline passed, or its caller
// gave up). An attempt that fails or is given up takes down the link it brought up, or that its
// connect brings up later; it reports nothing for that.
class AttemptLink {
 public:
  explicit AttemptLink(std::shared_ptr<Peripheral> peripheral) : peripheral_(std::move(peripheral)) {}
  AttemptLink(const AttemptLink&) = delete;
  AttemptLink& operator=(const AttemptLink&) = delete;
  // An attempt given up midway (its task ended at a wait) leaves the clean-up to a task of its own.
  ~AttemptLink() {
    if (settled_) return;
    ZLOG_DEBUG(kBleLogTarget, "The connect to peripheral {} was given up", peripheral_->id().to_string());
    core::spawn(take_down(peripheral_, std::move(connecting_), was_up_, brought_up_));
  }

  core::Task<BleResult<void>> connect() {
    was_up_ = peripheral_->is_connected();
    connecting_ = core::spawn(peripheral_->connect());
    auto outcome = co_await connecting_->join();
    connecting_.reset();
    if (!outcome) co_return Err{BleError{outcome.error().message}};
    brought_up_ = *outcome && !was_up_;
    co_return std::move(*outcome);
  }

  // The attempt connected: the link stays.
  void keep() { settled_ = true; }

  // The attempt failed: the link it brought up goes down now, before the failure is reported; one
  // that its connect, still running, brings up goes down then.
  core::Task<void> undo() {
    settled_ = true;
    if (connecting_) {
      core::spawn(take_down(peripheral_, std::move(connecting_), was_up_, false));
      co_return;
    }
    co_await take_down(peripheral_, std::nullopt, was_up_, brought_up_);
  }

 private:
  const std::shared_ptr<Peripheral> peripheral_;
  bool was_up_ = false;
  bool brought_up_ = false;
  bool settled_ = false;
  std::optional<core::JoinHandle<BleResult<void>>> connecting_;  // while the central's connect is not joined
};

// Everything between Connecting and Connected. A failed or abandoned attempt leaves no link it
// brought up behind (AttemptLink); a link that was up already, or that another connect is bringing
// up (the central refuses this one's connect as in progress), is left alone.
core::Task<BleResult<void>> establish(Adapter& adapter, const core::Uuid& id, PeripheralLink& link) {
  auto found = co_await within(operation_deadline(), adapter.peripheral(id));
  if (!found) co_return Err{found.error()};
  std::shared_ptr<Peripheral> peripheral = std::move(*found);
  // A second connect of a connected headset changes nothing: its listener already runs.
  if (peripheral->is_connected() && link.listening()) {
    link.report_connected(peripheral);
    co_return BleResult<void>{};
  }
  AttemptLink attempt(peripheral);
  auto set_up = co_await [&]() -> core::Task<BleResult<NotificationStream>> {
    auto connected = co_await within(kConnectDeadline, [](std::shared_ptr<Peripheral> p, AttemptLink& attempt) -> core::Task<BleResult<void>> {
      if (auto up = co_await attempt.connect(); !up) co_return up;
      co_return co_await p->discover_services();
    }(peripheral, attempt));
    if (!connected) co_return Err{connected.error()};
    std::vector<Characteristic> characteristics = peripheral->characteristics();
    if (log::enabled(log::Level::Debug, kBleLogTarget)) {
      for (const auto& c : characteristics) ZLOG_DEBUG(kBleLogTarget, "Characteristic: {}", c.uuid.to_string());
    }
    const Characteristic* rx = find_notify(characteristics);
    if (rx == nullptr) co_return Err{BleError{"Notify characteristic not found"}};
    const Characteristic* tx = find_writable(characteristics);
    if (tx == nullptr) co_return Err{BleError{"Write characteristic not found"}};
    ZLOG_DEBUG(kBleLogTarget, "RX Characteristic: {}", characteristic_text(*rx));
    ZLOG_DEBUG(kBleLogTarget, "TX Characteristic: {}", characteristic_text(*tx));
    // The stream opens before the subscription, so the first notification is not missed.
    auto stream = co_await within(operation_deadline(), peripheral->notifications());
    if (!stream) co_return Err{stream.error()};
    if (auto subscribed = co_await within(operation_deadline(), peripheral->subscribe(*rx)); !subscribed) co_return Err{subscribed.error()};
    ZLOG_DEBUG(kBleLogTarget, "Subscribed to RX characteristic.");
    co_await subscribe_battery(*peripheral, characteristics);
    co_return std::move(*stream);
  }();
  if (!set_up) {
    co_await attempt.undo();
    co_return Err{set_up.error()};
  }
  if (DEVICE_INFO_CALLBACK->is_set()) co_await report_device_info(*peripheral);
  attempt.keep();
  PeripheralLink::ListenerClaim claim = link.claim_listener();
  const PeripheralLink::ListenerTurn turn = claim.turn;
  link.listener_started(turn, core::spawn(notification_listener(peripheral, std::move(*set_up), link, std::move(claim))));
  link.report_connected(peripheral);
  co_return BleResult<void>{};
}

// Makes the attempt that connects joined by the others: reports Connecting, establishes the link
// and reports the outcome. An attempt abandoned midway (its caller stopped waiting) tells those who
// joined it, which then make one of their own.
core::Task<void> lead_connect(Adapter& adapter, const core::Uuid& id, const std::string& id_text, PeripheralLink& link) {
  struct Ending {
    PeripheralLink& link;
    std::optional<bool> connected;
    ~Ending() { link.end_connect(connected); }
  } ending{link, std::nullopt};
  link.report(ConnectionState::Connecting);
  if (auto established = co_await establish(adapter, id, link); !established) {
    ZLOG_ERROR(kBleLogTarget, "Failed to connect to peripheral: {}", established.error().message);
    link.report(ConnectionState::Disconnected);
    ending.connected = false;
    co_return;
  }
  ZLOG_INFO(kBleLogTarget, "Successfully connected to peripheral: {:?}", id_text);
  ending.connected = true;
}

// Waits for the outcome of the attempt joined: true or false, or nothing when it was abandoned.
core::Task<std::optional<bool>> outcome_of(PeripheralLink::ConnectOutcome attempt) {
  for (;;) {
    if (std::optional<bool> connected = attempt.borrow_and_update()) co_return connected;
    if (!co_await attempt.changed()) co_return attempt.borrow();
  }
}

}  // namespace

Result<core::Uuid, InvalidPeripheralId> parse_peripheral_id(const std::string& id_text) {
  auto id = parse_uuid(id_text);
  if (!id) return Err{InvalidPeripheralId{std::move(id).error()}};
  return *id;
}

core::Task<Result<void, InvalidPeripheralId>> connect_ble(std::string id_text) {
  std::shared_ptr<Adapter> adapter = adapter_or_log();
  if (!adapter) co_return Result<void, InvalidPeripheralId>{};
  auto id = parse_peripheral_id(id_text);
  if (!id) co_return Err{id.error()};
  ZLOG_INFO(kBleLogTarget, "connect_ble, peripheral_id: {}", id->to_string());
  PeripheralLink& link = peripheral_link(*id);
  // A connect while another one runs shares its outcome, and its reports.
  while (std::optional<PeripheralLink::ConnectOutcome> running = link.join_connect()) {
    ZLOG_DEBUG(kBleLogTarget, "A connect to peripheral {} is in progress: waiting for its outcome", id->to_string());
    if (std::optional<bool> connected = co_await outcome_of(std::move(*running))) co_return Result<void, InvalidPeripheralId>{};
  }
  co_await lead_connect(*adapter, *id, id_text, link);
  co_return Result<void, InvalidPeripheralId>{};
}

core::Task<Result<void, InvalidPeripheralId>> disconnect_ble(std::string id_text) {
  std::shared_ptr<Adapter> adapter = adapter_or_log();
  if (!adapter) co_return Result<void, InvalidPeripheralId>{};
  auto id = parse_peripheral_id(id_text);
  if (!id) co_return Err{id.error()};
  ZLOG_INFO(kBleLogTarget, "disconnect_ble, peripheral_id: {}", id->to_string());
  peripheral_link(*id).report(ConnectionState::Disconnecting);
  auto disconnected = co_await [&]() -> core::Task<BleResult<void>> {
    auto peripheral = co_await within(operation_deadline(), adapter->peripheral(*id));
    if (!peripheral) co_return Err{peripheral.error()};
    co_return co_await within(operation_deadline(), (*peripheral)->disconnect());
  }();
  if (disconnected) {
    ZLOG_INFO(kBleLogTarget, "Successfully disconnected from peripheral: {}", id->to_string());
  } else {
    ZLOG_ERROR(kBleLogTarget, "Failed to disconnect from peripheral: {}", disconnected.error().message);
    // With the central gone no link is up, and no listener is left to say so.
    if (disconnected.error().central_gone) peripheral_link(*id).report(ConnectionState::Disconnected);
  }
  co_return Result<void, InvalidPeripheralId>{};
}

core::Task<Result<WriteOutcome, InvalidPeripheralId>> write_value(std::string id_text, Bytes data, bool without_response) {
  std::shared_ptr<Adapter> adapter = adapter_or_log();
  if (!adapter) co_return WriteOutcome{};
  auto id = parse_peripheral_id(id_text);
  if (!id) co_return Err{id.error()};
  // A write is a frame for the headset; the Wi-Fi pass phrase in it shows masked.
  const proto::HeaderVariant frame_header = proto::header_variant(proto::MsgType::Zento);
  ZLOG_TRACE(kBleLogTarget, "write_value, peripheral_id: {}, data: {}", id->to_string(),
             proto::masked_frame(data, frame_header, log::ByteStyle::LowerHex));
  ZLOG_TRACE(kBleLogTarget, "Writing value to peripheral...");
  ZLOG_TRACE(kBleLogTarget, "Writing value to peripheral: {}, data: {}", id->to_string(),
             proto::masked_frame(data, frame_header, log::ByteStyle::Decimal));
  auto writer = co_await peripheral_link(*id).lock_writer();
  auto written = co_await [&]() -> core::Task<BleResult<void>> {
    auto peripheral = co_await within(operation_deadline(), adapter->peripheral(*id));
    if (!peripheral) co_return Err{peripheral.error()};
    std::vector<Characteristic> characteristics = (*peripheral)->characteristics();
    std::optional<WriteTarget> target = choose_write_target(characteristics, without_response);
    if (!target) co_return Err{BleError{fmt::format("Write characteristic not found for peripheral: {}", id->to_string())}};
    for (std::span<const std::uint8_t> piece : split_pieces(data)) {
      auto sent = co_await within(operation_deadline(), (*peripheral)->write(target->characteristic, Bytes(piece.begin(), piece.end()), target->type));
      if (!sent) co_return sent;
    }
    co_return BleResult<void>{};
  }();
  if (!written) {
    ZLOG_ERROR(kBleLogTarget, "Write value process failed: {}", written.error().message);
    co_return WriteOutcome{};
  }
  co_return WriteOutcome{true};
}

std::optional<core::BroadcastReceiver<Bytes>> subscribe_notifications(const core::Uuid& peripheral) {
  return peripheral_link(peripheral).subscribe_data();
}

bool notifications_running(const core::Uuid& peripheral) { return peripheral_link(peripheral).listening(); }

core::Task<Result<void, IoError>> BleConnection::send_frame(std::vector<std::uint8_t> frame) {
  auto written = co_await write_value(peripheral_.to_string(), std::move(frame), without_response_);
  if (!written || !written->written) {
    co_return Err{IoError{std::make_error_code(std::errc::io_error), "the write to the peripheral failed"}};
  }
  co_return Result<void, IoError>();
}

ChunkReceiver BleConnection::subscribe_data_stream() {
  if (auto data = subscribe_notifications(peripheral_)) return std::move(*data);
  return core::broadcast_channel<Chunk>(1).second;  // closed: its sender is gone
}

}  // namespace zento::link::ble
