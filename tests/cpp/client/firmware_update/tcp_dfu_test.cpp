#include "client/firmware_update/tcp_dfu.h"

#include "client/firmware_update/dfu_flow.h"
#include "data/device_frame.h"
#include "link/link_time_limits.h"
#include "link/tcp/tcp_reader.h"
#include "loopback_peer.h"
#include "scripted_device.h"
#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace zento::dfu {
namespace {

using core::Task;
using link::SharedTcpClient;
using zento::testing::CaptureLogger;
using zento::testing::eventually;
using zento::testing::LoopbackPeer;
using zento::testing::run;
using namespace std::chrono_literals;

constexpr DfuDeadlines kPatient{1h, 1h};

Task<Result<void, link::IoError>> connect(SharedTcpClient client) {
  auto c = co_await client.lock();
  co_return co_await c->tcp_connect();
}

Task<Result<void, std::string>> disconnect(SharedTcpClient client) {
  auto c = co_await client.lock();
  co_return co_await c->tcp_disconnect();
}

bool reader_ended(SharedTcpClient client) {
  return run([](SharedTcpClient c) -> Task<bool> { co_return (co_await c.lock())->reader_task().is_finished(); }(client));
}

std::size_t patient_waits() {
  return std::ranges::count(CaptureLogger::instance().messages(log::Level::Debug, "zento_sdk::utils::tcp_client"),
                            "MCU DFU in progress, continue waiting for data");
}

std::vector<std::uint8_t> device_reply(zento_proto::OtaConfigResp::OtaState state) {
  zento_proto::MainApp reply;
  reply.mutable_ota_resp()->set_state(state);
  return data::testing::device_frame(reply, data::testing::kFromMcu);
}

// Holds a loader inside its read until the test lets it go.
class LoadGate {
 public:
  ImageLoader loader() {
    return [this](const std::string& path) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return load_dfu_file(path);
    };
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class TcpDfuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLogger::instance().clear();
    image_path_ = (std::filesystem::temp_directory_path() / fmt::format("tcp_dfu_{}.ota", ::getpid())).string();
    std::ofstream out(image_path_, std::ios::binary);
    const auto image = testing::patterned_image(1100);
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    ASSERT_TRUE(run(connect(client_)).ok());
    peer_.accept();
  }
  void TearDown() override {
    (void)run(disconnect(client_));
    std::filesystem::remove(image_path_);
    link::set_link_time_limits({});
  }

  LoopbackPeer peer_;
  SharedTcpClient client_ = *link::make_tcp_client("127.0.0.1", peer_.port());
  std::string image_path_;
};

TEST_F(TcpDfuTest, ACallerThatStoppedWaitingDuringTheLoadStartsNothing) {
  LoadGate gate;
  auto start = core::spawn(tcp_start_dfu(client_, image_path_, kPatient, gate.loader()));
  gate.wait_entered();
  start.abort();
  gate.release();
  auto joined = start.wait();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().kind, core::JoinError::Kind::Cancelled);
  // No update holds the claim, so none runs to send a start command; the connection still works.
  EXPECT_TRUE(DfuClaim::take());
  EXPECT_FALSE(reader_ended(client_));
}

TEST_F(TcpDfuTest, AStartAfterTheReaderEndedFailsAtOnce) {
  peer_.close_connection();
  ASSERT_TRUE(eventually([&] { return reader_ended(client_); }));
  auto started = run(tcp_start_dfu(client_, image_path_, kPatient));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No active connection");
  EXPECT_TRUE(DfuClaim::take());
}

// The device stays silent long after the start command (it writes its flash): the reader waits
// through one read timeout after another while the update runs, and takes up its timeout again
// once the update has ended.
TEST_F(TcpDfuTest, TheReaderWaitsThroughSilenceForTheUpdatesLifetime) {
  // The reader takes the short timeout from its next data on: the device's first reply.
  link::set_link_time_limits({.read_timeout = 20ms});
  ASSERT_TRUE(run(tcp_start_dfu(client_, image_path_, kPatient)).ok());
  EXPECT_FALSE(peer_.receive().empty());  // the start command
  peer_.send(device_reply(zento_proto::OtaConfigResp::DOWNLOADING));
  EXPECT_FALSE(peer_.receive().empty());  // the first chunk, which the device then writes in silence
  ASSERT_TRUE(eventually([] { return patient_waits() >= 3; }));
  EXPECT_FALSE(reader_ended(client_));

  peer_.send(device_reply(zento_proto::OtaConfigResp::ABORT));
  ASSERT_TRUE(eventually([&] { return reader_ended(client_); }));
  EXPECT_TRUE(CaptureLogger::instance().contains(log::Level::Warn, "TCP read timeout occurred"));
  EXPECT_TRUE(DfuClaim::take());
}

}  // namespace
}  // namespace zento::dfu
