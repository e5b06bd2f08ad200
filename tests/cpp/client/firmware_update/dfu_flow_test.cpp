/*
 * Runs whole updates through run_dfu against a ScriptedDevice that answers each command by a
 * script, then checks what the device received, the manager's final state and the reports the
 * hooks delivered. Each run first takes the single DfuClaim and hands it to the flow, which must
 * give it back when it ends. ReportLog installs the state and progress hooks for its lifetime and
 * lets a test block until a state is reported. The Misbehaviour cases vary the script, the two
 * deadlines and the first refused write, and every one must end in Error with kFailed. The other
 * tests cover unasked reboots, foreign frames, lost replies, cancellation and the claim itself.
 */
#include "client/firmware_update/dfu_flow.h"

#include "client/firmware_update/dfu_events.h"
#include "core/log_targets.h"
#include "core/runtime.h"
#include "scripted_device.h"
#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <variant>

namespace zento::dfu {
namespace {

using testing::ota_reply;
using testing::patterned_image;
using testing::ScriptedDevice;
using zento::testing::run;
using zento_proto::OtaConfig;
using zento_proto::OtaConfigResp;
using namespace std::chrono_literals;

// Long enough never to pass in a test that does not wait for them.
constexpr DfuDeadlines kPatient{1h, 1h};
// The exact error text every failed run returns, whatever made it fail; the tests compare it
// whole.
const std::string kFailed = "DFU 流程错误，状态: Error";

// The reports delivered to the hooks.
class ReportLog {
 public:
  // The hooks capture `this`, so they stay valid only while this object lives; the destructor
  // clears both before it goes.
  ReportLog() {
    DFU_STATE_CALLBACK->set([this](DfuState state) { record(state); });
    DFU_PROGRESS_CALLBACK->set([this](DfuProgress progress) { record(progress); });
  }
  ~ReportLog() {
    DFU_STATE_CALLBACK->clear();
    DFU_PROGRESS_CALLBACK->clear();
  }

  // Waits for the report of `state`; reports arrive on the update's thread after it moved.
  std::vector<DfuReport> until(DfuState state) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again after every notify, so a report that came before the wait
    // began is found at once. The copy returned holds every report so far, including any made
    // after `state`.
    changed_.wait(lock, [&] {
      return std::any_of(reports_.begin(), reports_.end(),
                         [&](const DfuReport& r) { return std::holds_alternative<DfuState>(r) && std::get<DfuState>(r) == state; });
    });
    return reports_;
  }
  std::vector<DfuState> states_until(DfuState state) {
    std::vector<DfuState> states;
    // Keeps only the state reports, in the order they came, dropping progress.
    for (const auto& r : until(state)) {
      if (const auto* s = std::get_if<DfuState>(&r)) states.push_back(*s);
    }
    return states;
  }

 private:
  void record(DfuReport report) {
    // Called from the update's thread; the lock orders it against until(), and notify_all wakes a
    // waiter to check again.
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DfuReport> reports_;
};

// Defaults give a 1,100-byte image and deadlines that never expire during a test.
Result<void, std::string> run_update(const std::shared_ptr<DfuManager>& manager, ScriptedDevice& device,
                                     std::size_t image_length = 1100, DfuDeadlines deadlines = kPatient) {
  auto claim = DfuClaim::take();
  // EXPECT rather than ASSERT, so the run still goes ahead and its own checks report too.
  EXPECT_TRUE(claim) << "an earlier update still holds the claim";
  auto result = run(run_dfu(std::move(*claim), manager, patterned_image(image_length), device.transport(), deadlines));
  // Taking the claim again proves the flow let it go; the claim taken here is a temporary, dropped
  // at the end of the statement, so the next update can take it.
  EXPECT_TRUE(DfuClaim::take()) << "the update ended without releasing its claim";
  return result;
}

TEST(DfuFlow, AnMcuUpdateSendsTheWholeImageAndEndsInSuccess) {
  ReportLog log;
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Mcu);
  auto device = ScriptedDevice::make(UpdateTarget::Mcu);
  EXPECT_TRUE(run_update(manager, *device, 1100).ok());
  EXPECT_EQ(manager->state(), DfuState::Success);
  EXPECT_EQ(device->assembled(1100), *patterned_image(1100));

  std::vector<std::pair<std::uint32_t, std::size_t>> chunks;
  for (const auto& sent : device->received()) {
    // Only commands of kind NONE carry chunks; the start and reboot commands are left out.
    if (sent.config.cmd() == OtaConfig::NONE) chunks.emplace_back(sent.config.ota_data().offset(), sent.config.ota_data().data().size());
  }
  // MCU chunks are 512 bytes: 1,100 bytes give 0–511, 512–1023 and the last 76 bytes from 1024.
  EXPECT_EQ(chunks, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 512}, {512, 512}, {1024, 76}}));
  EXPECT_EQ(device->received().back().config.cmd(), OtaConfig::OTA_REBOOT);

  const auto reports = log.until(DfuState::Success);
  // Progress is first reported before Starting, then once per requested offset (0, 512, 1024), so
  // it shows the offset asked for, not the bytes sent. Only the download's end shows 1100 of 1100
  // at 100 percent, just before TransferFinished.
  const std::vector<DfuReport> expected{
      DfuProgress{1100, 0, 0.0f},          DfuState::Starting,
      DfuState::Transferring,              make_progress(1100, 0),
      make_progress(1100, 512),            make_progress(1100, 1024),
      DfuProgress{1100, 1100, 100.0f},     DfuState::TransferFinished,
      DfuState::Rebooting,                 DfuState::Success,
  };
  EXPECT_EQ(reports, expected);
  // One owner left means no task of the flow kept a copy of the manager after it returned.
  EXPECT_EQ(manager.use_count(), 1) << "a task of the update still holds the manager";
}

// The device takes the last chunk and reboots into the image without reporting the download
// finished: the progress shows the whole image once, and the update completes without a reboot
// command.
TEST(DfuFlow, ADeviceThatRebootsOnceItHasTheLastChunkCompletesTheUpdate) {
  ReportLog log;
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Mcu);
  auto device = ScriptedDevice::make(UpdateTarget::Mcu, [](ScriptedDevice& device, const OtaConfig& command,
                                                           std::uint32_t end) {
    // The last chunk carries the finished flag; this device answers it with a reboot instead of
    // reporting the download finished.
    if (command.ota_data().finished()) {
      return std::vector<OtaConfigResp>{ota_reply(OtaConfigResp::REBOOTING), ota_reply(OtaConfigResp::REBOOTED)};
    }
    return ScriptedDevice::cooperative(device, command, end);
  });
  ASSERT_TRUE(run_update(manager, *device, 1100).ok());
  // The last frame is the last chunk, so no OTA_REBOOT command was ever sent.
  EXPECT_EQ(device->received().back().config.cmd(), OtaConfig::NONE);
  // Unlike the cooperative run there is no TransferFinished; the full progress report comes right
  // before Rebooting.
  const std::vector<DfuReport> expected{
      DfuProgress{1100, 0, 0.0f},      DfuState::Starting,        DfuState::Transferring,
      make_progress(1100, 0),          make_progress(1100, 512),  make_progress(1100, 1024),
      DfuProgress{1100, 1100, 100.0f}, DfuState::Rebooting,       DfuState::Success,
  };
  EXPECT_EQ(log.until(DfuState::Success), expected);
}

// Frames of the device that are not the update's replies (here the other target's) are warned of
// in a burst per second, and the count of the rest is logged when the update ends. The update's
// clock stands still, so every warning falls in the first second.
TEST(DfuFlow, MessagesOfAnotherKindAreWarnedOfInABurst) {
  auto& logger = ::zento::testing::CaptureLogger::instance();
  logger.clear();
  const auto start = Clock::now();
  // The manager's clock always returns `start`, so no time passes for its warning limit.
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Mcu, [start] { return start; });
  auto device = ScriptedDevice::make(UpdateTarget::Mcu, [](ScriptedDevice& device, const OtaConfig& command,
                                                           std::uint32_t end) {
    // Ten replies as the BLE target come before each real answer to this MCU update.
    for (int i = 0; i < 10; ++i) device.reply_as(UpdateTarget::Ble, ota_reply(OtaConfigResp::NONE));
    return ScriptedDevice::cooperative(device, command, end);
  });
  // Start, three chunks and the reboot make 5 commands; 10 foreign replies each give 50.
  EXPECT_TRUE(run_update(manager, *device, 1100).ok());  // 5 commands, 50 foreign messages
  std::vector<std::string> expected(5, "收到非 DFU 消息，跳过处理");
  // 50 foreign frames less the 5 warned of leave 45 counted in one summary record.
  expected.push_back("Suppressed 45 records like: 收到非 DFU 消息，跳过处理");
  EXPECT_EQ(logger.messages(log::Level::Warn, log::targets::kDfuManager), expected);
}

TEST(DfuFlow, ABleUpdateSendsChunksOfTheBleModulesSize) {
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Ble);
  auto device = ScriptedDevice::make(UpdateTarget::Ble);
  EXPECT_TRUE(run_update(manager, *device, 1100).ok());
  EXPECT_EQ(device->assembled(1100), *patterned_image(1100));
  std::size_t chunks = 0;
  for (const auto& sent : device->received()) {
    // A BLE update never addresses a frame to the MCU.
    EXPECT_FALSE(sent.to_mcu);
    if (sent.config.cmd() == OtaConfig::NONE) {
      ++chunks;
      EXPECT_LE(sent.config.ota_data().data().size(), kBleChunkBytes);
    }
  }
  // With 180-byte BLE chunks, 1,100 bytes are six full chunks (1,080 bytes) and a last one of 20.
  EXPECT_EQ(chunks, 7u);  // 6 x 180 + 20
}

// A device that misbehaves: the update ends in Error, with none of its tasks left and the
// transport's patience let go.
struct Misbehaviour {
  std::string name;
  // Decides the replies to each command the device receives.
  ScriptedDevice::Script script;
  // Most cases never expire; the silent ones shorten one of the two deadlines to 50 ms.
  DfuDeadlines deadlines = kPatient;
  // The write index given to fail_writes_from; every case but StopsTakingWrites leaves it at
  // SIZE_MAX.
  std::size_t failing_write = SIZE_MAX;
};

// Cooperates, except that the chunk at offset 512 draws `answer` instead.
ScriptedDevice::Script at_second_chunk(std::function<std::vector<OtaConfigResp>(ScriptedDevice&)> answer) {
  // `answer` is copied into the script, so the script can outlive this call.
  return [answer](ScriptedDevice& device, const OtaConfig& command, std::uint32_t end) {
    // Offset 512 is the second 512-byte MCU chunk, so the device misbehaves after the first chunk
    // went out normally.
    if (command.cmd() == OtaConfig::NONE && command.ota_data().offset() == 512) return answer(device);
    return ScriptedDevice::cooperative(device, command, end);
  };
}

// Wraps one reply as the whole answer to a command.
std::vector<OtaConfigResp> reply_once(OtaConfigResp reply) { return {reply}; }

class DfuMisbehaviours : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(DfuMisbehaviours, EndTheUpdateInError) {
  const Misbehaviour& m = GetParam();
  ReportLog log;
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Mcu);
  auto device = ScriptedDevice::make(UpdateTarget::Mcu, m.script);
  // With SIZE_MAX, the default, no write of a 1,100-byte update reaches the index.
  device->fail_writes_from(m.failing_write);
  auto result = run_update(manager, *device, 1100, m.deadlines);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kFailed);
  EXPECT_EQ(manager->state(), DfuState::Error);
  EXPECT_EQ(log.states_until(DfuState::Error).back(), DfuState::Error);
  // Whatever ended the update, the transport's patience must be let go.
  EXPECT_TRUE(device->patience_released());
  EXPECT_EQ(manager.use_count(), 1) << "a task of the update still holds the manager";
}

// Each case is named by its `name` field through the last argument. The first deadline bounds the
// transfer, the second the wait after it; FallsSilentWhileTransferring and
// AnswersOnlyAsTheOtherTarget shorten the first, NeverReportsRebooted the second.
INSTANTIATE_TEST_SUITE_P(
    Device, DfuMisbehaviours,
    ::testing::Values(
        Misbehaviour{"Aborts", at_second_chunk([](ScriptedDevice&) { return reply_once(ota_reply(OtaConfigResp::ABORT)); })},
        Misbehaviour{"RebootedWhileTransferring",
                     at_second_chunk([](ScriptedDevice&) { return reply_once(ota_reply(OtaConfigResp::REBOOTED)); })},
        Misbehaviour{"RebootsWhileTransferring", at_second_chunk([](ScriptedDevice&) {
                       // A reboot after only 512 of 1,100 bytes counts as the device not having
                       // taken the update.
                       return std::vector<OtaConfigResp>{ota_reply(OtaConfigResp::REBOOTING),
                                                         ota_reply(OtaConfigResp::REBOOTED)};
                     })},
        Misbehaviour{"ReportsTheDownloadFinishedEarlyAndReboots", at_second_chunk([](ScriptedDevice&) {
                       return std::vector<OtaConfigResp>{ota_reply(OtaConfigResp::DOWNLOAD_FINISHED),
                                                         ota_reply(OtaConfigResp::REBOOTING),
                                                         ota_reply(OtaConfigResp::REBOOTED)};
                     })},
        Misbehaviour{"AsksForTheEndEarlyAndReboots", at_second_chunk([](ScriptedDevice&) {
                       // Asking for offset 1100, the end of the image, counts only once every byte
                       // was sent; here the last 588 bytes never were.
                       return std::vector<OtaConfigResp>{ota_reply(OtaConfigResp::DOWNLOADING, 1100),
                                                         ota_reply(OtaConfigResp::REBOOTING),
                                                         ota_reply(OtaConfigResp::REBOOTED)};
                     })},
        Misbehaviour{"AsksForTheSameChunksOverAndOver", at_second_chunk([](ScriptedDevice&) {
                       // Going back to 0 each time keeps the device asking for bytes it already
                       // has until the manager judges the offsets stopped advancing.
                       return reply_once(ota_reply(OtaConfigResp::DOWNLOADING, 0));
                     })},
        Misbehaviour{"AsksPastTheEnd", at_second_chunk([](ScriptedDevice&) {
                       // 1101 lies past the 1,100-byte image.
                       return reply_once(ota_reply(OtaConfigResp::DOWNLOADING, 1101));
                     })},
        Misbehaviour{"ClosesItsByteStream", at_second_chunk([](ScriptedDevice& device) {
                       // Closing the byte stream gives no reply; the flow must notice the stream
                       // ended rather than wait for a deadline.
                       device.close();
                       return std::vector<OtaConfigResp>{};
                     })},
        Misbehaviour{"LosesTheConnection", at_second_chunk([](ScriptedDevice& device) {
                       device.end_link();
                       return std::vector<OtaConfigResp>{};
                     })},
        Misbehaviour{"FallsSilentWhileTransferring",
                     at_second_chunk([](ScriptedDevice&) { return std::vector<OtaConfigResp>{}; }), {50ms, 1h}},
        Misbehaviour{"NeverReportsRebooted",
                     [](ScriptedDevice& device, const OtaConfig& command, std::uint32_t end) {
                       // The device starts to reboot but never says it rebooted, so the second, 50
                       // ms deadline ends the update.
                       if (command.cmd() == OtaConfig::OTA_REBOOT) return reply_once(ota_reply(OtaConfigResp::REBOOTING));
                       return ScriptedDevice::cooperative(device, command, end);
                     },
                     {1h, 50ms}},
        Misbehaviour{"AnswersOnlyAsTheOtherTarget",
                     [](ScriptedDevice& device, const OtaConfig&, std::uint32_t) {
                       // Replies as BLE are not this MCU update's, so none counts and the 50 ms
                       // transfer deadline expires.
                       device.reply_as(UpdateTarget::Ble, ota_reply(OtaConfigResp::DOWNLOADING, 0));
                       return std::vector<OtaConfigResp>{};
                     },
                     {50ms, 1h}},
        Misbehaviour{"StopsTakingWrites", ScriptedDevice::cooperative, kPatient, 2}),
    [](const auto& info) { return info.param.name; });

TEST(DfuFlow, AnUpdateWhoseRepliesWereLostFails) {
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Mcu);
  auto device = ScriptedDevice::make(UpdateTarget::Mcu);
  // The transport is taken before the bytes are sent so they queue up for it.
  auto transport = device->transport();
  // More chunks than the channel keeps arrive before the update reads any.
  for (int i = 0; i < 65; ++i) device->send_bytes({0x00});
  // Takes the claim straight into the call, without run_update's checks.
  auto result = run(run_dfu(*DfuClaim::take(), manager, patterned_image(1100), std::move(transport), kPatient));
  EXPECT_EQ(result.error(), kFailed);
  EXPECT_EQ(manager.use_count(), 1);
}

TEST(DfuFlow, ACancelledUpdateEndsInErrorAndStopsItsTasks) {
  ReportLog log;  // with a state callback the monitor task runs too
  auto manager = std::make_shared<DfuManager>(UpdateTarget::Mcu);
  // A device that never answers leaves the update waiting after its first command.
  auto device = ScriptedDevice::make(UpdateTarget::Mcu, [](ScriptedDevice&, const OtaConfig&, std::uint32_t) {
    return std::vector<OtaConfigResp>{};
  });
  // Spawned rather than run, so the test keeps a handle to abort it.
  auto flow = core::spawn(run_dfu(*DfuClaim::take(), manager, patterned_image(1100), device->transport(), kPatient));
  // The first command, the start, reached the device: the update is now waiting for a reply.
  ASSERT_TRUE(zento::testing::eventually([&] { return device->received().size() == 1; }));
  EXPECT_FALSE(device->patience_released()) << "the update keeps the transport waiting while it runs";
  flow.abort();
  // The aborted flow returns an error, and the manager must still move to Error.
  EXPECT_FALSE(flow.wait().ok());
  EXPECT_EQ(manager->state(), DfuState::Error);
  EXPECT_TRUE(device->patience_released());
  EXPECT_EQ(log.states_until(DfuState::Error).back(), DfuState::Error);
  // The claim is free again as soon as the aborted flow has ended.
  EXPECT_TRUE(DfuClaim::take()) << "a program told of the end may start the next update";
  // The aborted tasks unwind on their own strands.
  EXPECT_TRUE(zento::testing::eventually([&] { return manager.use_count() == 1; }));
}

// The claim is held by one object at a time: moving it hands the hold on, resetting the moved-from
// optional does not release it, and destroying the holder does.
TEST(DfuClaim, OneUpdateAtATime) {
  auto first = DfuClaim::take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(DfuClaim::take());
  auto moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(DfuClaim::take()) << "the claim moved, it was not released";
  { auto gone = std::move(moved); }
  EXPECT_TRUE(DfuClaim::take());
}

}  // namespace
}  // namespace zento::dfu
