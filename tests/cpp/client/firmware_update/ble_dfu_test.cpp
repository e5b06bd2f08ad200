/*
 * Tests the firmware update of the headset's BLE module over a fake BLE peripheral. Each test
 * writes a patterned 1100-byte image to a temporary file, connects a fake headset and starts
 * ble_start_dfu on its own task. Where the update needs answers, the test thread plays the module:
 * it decodes the peripheral's writes and replies with notifications from a scripted cooperative
 * device. The tests check the commands and image bytes sent, failure stages and texts, the last
 * reported state, and that a failed update gives up its claim, so DfuClaim::take succeeds
 * afterwards.
 */
#include "client/firmware_update/ble_dfu.h"

#include "ble/ble_fixture.h"
#include "client/firmware_update/dfu_events.h"
#include "client/firmware_update/dfu_flow.h"
#include "data/device_frame.h"
#include "proto/msg_parser.h"
#include "scripted_device.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

namespace zento::dfu {
namespace {

using link::ble::fake::FakePeripheral;
using link::ble::fake::Op;
using namespace std::chrono_literals;

// Both deadlines are an hour away, so within a test an update ends by finishing, by an error or by
// a dropped link, never by a timeout.
constexpr DfuDeadlines kPatient{std::chrono::hours(1), std::chrono::hours(1)};

class BleDfuTest : public link::ble::testing::BleLinkTest {
 protected:
  void SetUp() override {
    BleLinkTest::SetUp();
    // The process id in the file name keeps test processes running side by side from writing the
    // same file.
    image_path_ = (std::filesystem::temp_directory_path() / fmt::format("ble_dfu_{}.ota", ::getpid())).string();
    std::ofstream out(image_path_, std::ios::binary);
    const auto image = testing::patterned_image(1100);
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  }
  void TearDown() override {
    std::filesystem::remove(image_path_);
    BleLinkTest::TearDown();
  }

  // Waits until notifications run on the new connection, because the module's replies reach the
  // update only as notifications.
  std::shared_ptr<FakePeripheral> connected_headset() {
    init();
    auto headset = add_headset();
    EXPECT_TRUE(zento::testing::run(link::ble::connect_ble(headset_text_)).ok());
    EXPECT_TRUE(zento::testing::eventually([&] { return link::ble::notifications_running(headset_); }));
    return headset;
  }

  // Spawned so that the test thread stays free to play the module while the update runs.
  core::JoinHandle<Result<void, BleDfuFailure>> start(std::string id) {
    return core::spawn(ble_start_dfu(std::move(id), image_path_, kPatient));
  }

  // Plays the BLE module until the update ends: joins the pieces written to the peripheral into
  // commands and answers each through a data notification, as the cooperative device does. The
  // fake tells of no write, so the written pieces are looked at again and again. The link drops,
  // instead of an answer, at the first command `drops_link_at` picks.
  std::vector<testing::SentCommand> play_module(
      FakePeripheral& headset, const core::JoinHandle<Result<void, BleDfuFailure>>& update,
      const std::function<bool(const zento_proto::OtaConfig&)>& drops_link_at = [](const auto&) { return false; }) {
    proto::MessageParser host("host", proto::MsgType::Zento, proto::Routing::Unrouted);
    auto commands = host.subscribe();
    std::vector<testing::SentCommand> received;
    std::size_t seen = 0;
    std::uint32_t image_end = 0;
    // Polls until the update's task finishes, sleeping a millisecond whenever no new write has
    // appeared.
    while (!update.is_finished()) {
      const auto writes = headset.writes();
      if (writes.size() == seen) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      for (; seen < writes.size(); ++seen) {
        // Every piece must be a write without response of at most 20 bytes. Each is fed to a
        // host-side parser, which reassembles the commands.
        EXPECT_EQ(writes[seen].type, link::ble::WriteType::WithoutResponse);
        EXPECT_LE(writes[seen].value.size(), 20u);
        host.receive_data(writes[seen].value);
      }
      for (auto command = commands.try_recv(); command; command = commands.try_recv()) {
        // A command addressed to anything but the BLE module is recorded as a test failure and
        // gets no reply.
        if (command->message.app2ble() == nullptr) {
          ADD_FAILURE() << "a BLE update writes to the BLE module only";
          continue;
        }
        const auto& config = command->message.app2ble()->ota_cfg();
        received.push_back({config, false});
        // The file size from the start command is kept as image_end and passed to the reply script
        // of every later command.
        if (config.cmd() == zento_proto::OtaConfig::OTA_START) image_end = config.file_size();
        if (drops_link_at(config)) {
          headset.drop_link();
          continue;
        }
        // A fresh scripted device answers each command.
        auto device = testing::ScriptedDevice::make(UpdateTarget::Ble);
        for (const auto& reply : testing::ScriptedDevice::cooperative(*device, config, image_end)) {
          zento_proto::BleApp message;
          *message.mutable_ota_resp() = reply;
          // Each reply is wrapped as a BLE-to-app message and notified on the receive
          // characteristic as a frame from the BLE module.
          headset.notify(link::ble::testing::kRx, data::testing::device_frame(message, data::testing::kFromBle));
        }
      }
    }
    return received;
  }

  std::string image_path_;
};

TEST_F(BleDfuTest, AnUpdateOfTheBleModuleRunsOverItsConnection) {
  auto headset = connected_headset();
  auto update = start(headset_text_);
  const auto received = play_module(*headset, update);
  auto result = update.wait();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->ok());

  // The first command must carry the digest of the patterned image.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front().config.file_md5(), "ad614ecc8abe3ec169a72cc2434e61e9");
  // Copying each data command's bytes to its offset rebuilds the image as the module would receive
  // it. The result must equal the original, and the last command must ask for a reboot.
  std::vector<std::uint8_t> assembled(1100);
  for (const auto& sent : received) {
    if (sent.config.cmd() != zento_proto::OtaConfig::NONE) continue;
    const auto& data = sent.config.ota_data().data();
    EXPECT_LE(data.size(), kBleChunkBytes);
    std::copy(data.begin(), data.end(), assembled.begin() + sent.config.ota_data().offset());
  }
  EXPECT_EQ(assembled, *testing::patterned_image(1100));
  EXPECT_EQ(received.back().config.cmd(), zento_proto::OtaConfig::OTA_REBOOT);
}

TEST_F(BleDfuTest, ALinkThatDropsMidUpdateEndsItInErrorAtOnce) {
  auto states = std::make_shared<link::ble::testing::Recorder<DfuState>>();
  DFU_STATE_CALLBACK->set([states](DfuState state) { states->add(state); });
  auto headset = connected_headset();
  // The deadlines are an hour away: only the dropped link can end the update.
  auto update = start(headset_text_);
  // The link drops at the first data command past offset 0, which is the second chunk, and nothing
  // may be sent after it.
  const auto received = play_module(*headset, update, [](const zento_proto::OtaConfig& config) {
    return config.cmd() == zento_proto::OtaConfig::NONE && config.ota_data().offset() > 0;
  });
  auto result = update.wait();
  ASSERT_TRUE(result.ok());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().stage, BleDfuFailure::Stage::Updating);
  EXPECT_EQ(result->error().text, "DFU 流程错误，状态: Error");
  EXPECT_EQ(received.back().config.ota_data().offset(), kBleChunkBytes) << "the update went on after the link dropped";
  EXPECT_TRUE(DfuClaim::take()) << "the failed update let go of its claim";
  // The final state is reported after the update's tasks have stopped.
  EXPECT_TRUE(zento::testing::eventually([&] {
    const auto seen = states->values();
    return !seen.empty() && seen.back() == DfuState::Error;
  }));
  // Cleared so that later tests do not report into this test's recorder.
  DFU_STATE_CALLBACK->clear();
}

TEST_F(BleDfuTest, APeripheralThatTakesNoWritesFailsTheUpdate) {
  auto headset = connected_headset();
  // Every write now fails, so no command reaches the module, and the test plays no module.
  headset->failures().set(Op::Write, "Not connected");
  auto result = start(headset_text_).wait();
  ASSERT_TRUE(result.ok());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().stage, BleDfuFailure::Stage::Updating);
  EXPECT_EQ(result->error().text, "DFU 流程错误，状态: Error");
  EXPECT_TRUE(DfuClaim::take()) << "the failed update let go of its claim";
}

// Run by the dfu_digest_refused test, in a process whose OpenSSL configuration refuses MD5 (a
// FIPS-style set-up); skipped where MD5 is available.
TEST_F(BleDfuTest, AStartWhoseDigestTheLibraryRefusesFailsAndNamesTheDigest) {
  // A successful fetch means MD5 is available here. The test then fails only if the environment
  // variable says this process was set up to refuse MD5, and is skipped otherwise.
  if (EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr)) {
    EVP_MD_free(md5);
    if (std::getenv("ZENTO_TEST_MD5_REFUSED") != nullptr) FAIL() << "the OpenSSL configuration did not refuse MD5";
    GTEST_SKIP() << "MD5 is available here";
  }
  // The fetch that failed leaves entries on OpenSSL's error queue. Clearing them keeps those
  // entries out of the failure text the update reports.
  ERR_clear_error();
  auto headset = connected_headset();
  auto update = start(headset_text_);
  // Refused at once; an update that started would wait an hour for replies nobody sends.
  ASSERT_TRUE(update.wait_for(std::chrono::minutes(1))) << "the update started";
  auto result = update.wait();
  ASSERT_TRUE(result.ok());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().stage, BleDfuFailure::Stage::Updating);
  EXPECT_TRUE(result->error().text.starts_with("the MD5 digest of the image cannot be computed: error:"))
      << result->error().text;
  // A refused digest stops the start before anything is written.
  EXPECT_TRUE(headset->writes().empty()) << "no start command announces an empty digest";
  EXPECT_TRUE(DfuClaim::take()) << "the failed start let go of its claim";
}

TEST_F(BleDfuTest, NothingStartsWithoutAnAdapterAConnectionOrAnImage) {
  auto run_start = [&](std::string id, std::string path) {
    return zento::testing::run(ble_start_dfu(std::move(id), std::move(path), kPatient));
  };
  // Before init there is no central adapter, so the start fails at once.
  auto no_adapter = run_start(headset_text_, image_path_);
  EXPECT_EQ(no_adapter.error().text, "No central adapter available");

  init();
  auto headset = add_headset();
  auto unconnected = run_start(headset_text_, image_path_);
  EXPECT_EQ(unconnected.error().text, fmt::format("Peripheral {} is not connected", headset_text_));
  EXPECT_EQ(unconnected.error().stage, BleDfuFailure::Stage::Updating);

  auto not_an_id = run_start("headset", image_path_);
  EXPECT_EQ(not_an_id.error().text, "invalid UUID: expected 32, 36, 38 or 45 characters, found 7");

  // A missing image fails in the LoadingImage stage with the system's error text, and nothing is
  // written to the headset.
  auto no_image = run_start(headset_text_, image_path_ + ".missing");
  EXPECT_EQ(no_image.error().stage, BleDfuFailure::Stage::LoadingImage);
  EXPECT_EQ(no_image.error().text, "Failed to open file: No such file or directory");
  EXPECT_TRUE(headset->writes().empty());
}

}  // namespace
}  // namespace zento::dfu
