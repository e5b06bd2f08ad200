// The calibration exchanges over a recording link: the correction, a pause in which the client
// lock is free, the request for calibrated output; the failure text of each step; nothing sent
// without an offset.
#include "client/imu_calibration_exchanges.h"
#include "fake_link.h"
#include "proto/msg_id.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace zento::client {
namespace {

using testing::FakeLink;
using zento::testing::run;
using Script = std::vector<std::string>;
using SharedFake = core::AsyncMutex<FakeLink>;
using Exchange = std::function<core::Task<Outcome<void>>(SharedFake, sequences::Pause)>;

// The link inside the lock; it lives as long as `shared`.
FakeLink& link_of(const SharedFake& shared) {
  FakeLink* link = nullptr;
  // The lock guard ends with the coroutine, so the exchange under test can lock shared again
  // afterwards.
  run([&]() -> core::Task<void> { link = &*co_await shared.lock(); }());
  return *link;
}

// Wraps apply_imu_offset; on success it checks that the applied x matches the one requested, and
// on failure it passes the text on unchanged.
Exchange offset(ImuSensor sensor, data::Xyz value) {
  return [sensor, value](SharedFake shared, sequences::Pause pause) -> core::Task<Outcome<void>> {
    auto applied = co_await apply_imu_offset(std::move(shared), sensor, value, std::move(pause));
    if (!applied) co_return Err{std::move(applied).error()};
    EXPECT_EQ((*applied)->x, value.x);
    co_return Outcome<void>();
  };
}

Exchange advanced() {
  return [](SharedFake shared, sequences::Pause pause) {
    // The script records only MAG_ADV for this call, so these matrix values are not compared here.
    return apply_mag_iron_correction(std::move(shared), {{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                     std::move(pause));
  };
}

struct ExchangeCase {
  std::string name;
  Exchange exchange;
  Script script;
  std::string first_failure;   // the text when the correction fails
  std::string second_failure;  // the text when the request for calibrated output fails
};

void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

// Each script is the correction, the 500 ms pause, then the calibrated-output request; each
// failure text ends in "down", the error the fake link is told to fail with.
const ExchangeCase kExchanges[] = {
    {"Gyro", offset(ImuSensor::Gyro, {0.5f, -0.25f, 0.1f}), {"GYRO_CAL 0.5/-0.25/0.1", "pause 500", "GYRO_CALIBRATED"},
     "Failed to send gyro calibration correction: down", "Failed to switch gyro to calibrated output: down"},
    {"Mag", offset(ImuSensor::Mag, {10, -20, 30}), {"MAG_CAL 10/-20/30", "pause 500", "MAG_CALIBRATED"},
     "Failed to send mag calibration correction: down", "Failed to switch mag to calibrated output: down"},
    {"MagAdvanced", advanced(), {"MAG_ADV", "pause 500", "MAG_CALIBRATED"},
     "Failed to send advanced mag calibration matrix: down", "Failed to switch mag to calibrated output: down"},
};

class CalibrationExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(CalibrationExchange, SendsTheCorrectionAndRequestsCalibratedOutputWithTheLockFreeBetween) {
  const auto& c = GetParam();
  SharedFake shared;
  FakeLink& link = link_of(shared);
  // With the counter at 40, the correction must draw 40 and the request, at step 2 after the
  // pause, must draw 41.
  proto::MSG_ID_COUNTER.store(40);
  bool lock_free_during_pause = false;
  // The wrapping pause probes the lock with try_lock before it delegates, recording whether the
  // exchange released the client during the wait.
  sequences::Pause pause = [&](std::chrono::milliseconds d) -> core::Task<void> {
    lock_free_during_pause = shared.try_lock().has_value();
    co_await link.pause()(d);
  };

  auto outcome = run(c.exchange(shared, pause));

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(lock_free_during_pause);
  EXPECT_EQ(link.script(), c.script);
  EXPECT_EQ(link.steps()[0].sent->msg_id(), 40u);
  EXPECT_EQ(link.steps()[2].sent->msg_id(), 41u);
}

TEST_P(CalibrationExchange, AFailedStepEndsItWithItsText) {
  const auto& c = GetParam();
  // Failing at step 0 leaves nothing sent; failing at step 2, the request after the pause, leaves
  // the correction and the pause in the script.
  for (auto [failing_step, text, sent_before] :
       {std::tuple{0u, c.first_failure, Script{}}, std::tuple{2u, c.second_failure, Script{c.script[0], c.script[1]}}}) {
    SCOPED_TRACE(text);
    SharedFake shared;
    FakeLink& link = link_of(shared);
    link.fail_from(failing_step, "down");

    auto outcome = run(c.exchange(shared, link.pause()));

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), text);
    EXPECT_EQ(link.script(), sent_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Calibrations, CalibrationExchange, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return info.param.name; });

TEST(CalibrationWithoutOffset, SendsNothingAndYieldsNothing) {
  SharedFake shared;
  FakeLink& link = link_of(shared);
  proto::MSG_ID_COUNTER.store(7);

  auto outcome = run(apply_imu_offset(shared, ImuSensor::Gyro, std::nullopt, link.pause()));

  ASSERT_TRUE(outcome.ok());
  // A missing offset succeeds with an empty value rather than failing.
  EXPECT_FALSE(outcome->has_value());
  EXPECT_TRUE(link.steps().empty());
  // The counter is still 7, so no id was drawn.
  EXPECT_EQ(proto::MSG_ID_COUNTER.load(), 7u);
}

}  // namespace
}  // namespace zento::client
