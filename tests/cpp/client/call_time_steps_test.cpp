// The exchanges whose first steps run at the call, before their task: the ids are drawn and the
// measurement or calibration state changes at once, whether or not the task ever runs; the task
// then writes exactly the frames drawn and yields the last id.
#include "client/client_session.h"
#include "client/imu_calibration_exchanges.h"
#include "client/leadoff_detection.h"
#include "data/impedance_state.h"
#include "data/imu_calibration_samples.h"
#include "loopback_peer.h"
#include "proto/msg_id.h"
#include "support/run_task.h"
#include "support/vectors.h"

#include <gtest/gtest.h>

#include <functional>

namespace zento::client {
namespace {

using proto::MSG_ID_COUNTER;
using testing::LoopbackPeer;
using testing::run;

struct CallTimeCase {
  std::string name;
  std::function<void()> before;  // the state the call changes, set up the other way
  std::function<core::Task<Outcome<std::uint32_t>>(const ClientHandle&)> call;
  std::function<bool()> begun;  // whether the call's own steps have run
  std::uint32_t first_id;
  std::uint32_t yields;
  std::function<bool(const std::vector<std::uint8_t>&)> written_as_drawn;
};

void PrintTo(const CallTimeCase& c, std::ostream* out) { *out << c.name; }

bool cycling_at_chip1() { return data::leadoff_switch_due(data::LeadOffChip::Chip1); }

// The golden frames, back to back.
auto golden_frames(std::vector<std::string> names) {
  return [names](const std::vector<std::uint8_t>& written) {
    std::vector<std::uint8_t> expected;
    for (const auto& name : names) {
      const auto& frame = proto::testing::golden(name).frame;
      expected.insert(expected.end(), frame.begin(), frame.end());
    }
    return written == expected;
  };
}

// One frame: the request for the sensor's raw output with id `msg_id`.
auto raw_output_request(ImuSensor sensor, std::uint32_t msg_id) {
  return [=](const std::vector<std::uint8_t>& written) {
    constexpr std::size_t kHeader = 11, kTrailer = 2;  // the body's length at bytes 6 and 7
    if (written.size() < kHeader + kTrailer) return false;
    const std::size_t body = written[6] | (std::size_t{written[7]} << 8);
    zento_proto::AppMain m;
    if (written.size() != kHeader + body + kTrailer || !m.ParseFromArray(written.data() + kHeader, static_cast<int>(body))) {
      return false;
    }
    const auto& config = m.imu().config();
    const auto type = sensor == ImuSensor::Gyro ? config.gyro_type() : config.mag_type();
    return m.msg_id() == msg_id && type == zento_proto::RAW_DATA;
  };
}

const CallTimeCase kCases[] = {
    {"StopEegStream", [] { data::reset_leadoff_state(true, 3, 1); }, [](const ClientHandle& h) { return stop_eeg_stream(h); },
     [] { return !cycling_at_chip1(); }, 1, 1, golden_frames({"stop_eeg_id1"})},
    {"StartLeadoffCheck", [] { data::stop_leadoff_cycling(); },
     [](const ClientHandle& h) { return start_leadoff_check(h, true, 3, 1); }, cycling_at_chip1, 20, 21,
     golden_frames({"leadoff_stop_id20", "leadoff_start_id21"})},
    {"StartGyroCalibration", [] { data::GYRO_CALIBRATION_ACTIVE.store(false); },
     [](const ClientHandle& h) { return start_imu_calibration(h, ImuSensor::Gyro); },
     [] { return data::GYRO_CALIBRATION_ACTIVE.load(); }, 40, 40, raw_output_request(ImuSensor::Gyro, 40)},
    {"StartMagCalibration", [] { data::MAG_CALIBRATION_ACTIVE.store(false); },
     [](const ClientHandle& h) { return start_imu_calibration(h, ImuSensor::Mag); },
     [] { return data::MAG_CALIBRATION_ACTIVE.load(); }, 50, 50, raw_output_request(ImuSensor::Mag, 50)},
};

class CallTimeSteps : public ::testing::TestWithParam<CallTimeCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run(connect_and_listen(handle, proto::MessageParser("dev", proto::MsgType::Zento))).ok());
    peer.accept();
  }
  void TearDown() override {
    (void)run(disconnect(handle));
    data::stop_leadoff_cycling();
    data::GYRO_CALIBRATION_ACTIVE.store(false);
    data::MAG_CALIBRATION_ACTIVE.store(false);
  }

  LoopbackPeer peer;
  ClientHandle handle = *make_client_handle("127.0.0.1", peer.port());
};

TEST_P(CallTimeSteps, RunAtTheCallAndTheTaskWritesWhatTheyDrew) {
  const auto& c = GetParam();
  c.before();
  MSG_ID_COUNTER.store(c.first_id);

  auto task = c.call(handle);
  EXPECT_EQ(MSG_ID_COUNTER.load(), c.yields + 1);
  EXPECT_TRUE(c.begun());

  auto outcome = run(std::move(task));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, c.yields);
  EXPECT_TRUE(c.written_as_drawn(peer.receive()));
}

INSTANTIATE_TEST_SUITE_P(Exchanges, CallTimeSteps, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zento::client
