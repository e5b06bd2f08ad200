/*
 * Drives one DfuManager by hand, without a transport: the test hands it device replies and decodes
 * each frame it returns. ManagerOnTestClock gives the manager a clock that reads a field the test
 * moves. drive_to walks a 1,100-byte MCU update to a chosen stage the way a cooperating device
 * would. The tests cover the progress percentage, the chunk picked for an offset, the hold-back of
 * repeated requests, the state each reply leads to, whether an unasked reboot saw every byte sent,
 * the check for offsets that stop advancing, and how replies push the deadline back.
 */
#include "client/firmware_update/dfu_manager.h"

#include "scripted_device.h"
#include "support/capture_logger.h"

#include <gtest/gtest.h>

namespace zento::dfu {
namespace {

using testing::decode_host_frame;
using testing::ota_reply;
using testing::patterned_image;
using zento_proto::OtaConfig;
using zento_proto::OtaConfigResp;
using namespace std::chrono_literals;

// A manager whose clock the test moves.
struct ManagerOnTestClock {
  // Members start in declaration order, so `now` and `image` exist before the manager; the clock
  // lambda reads `now` on every call, so moving it moves the manager's time.
  explicit ManagerOnTestClock(UpdateTarget target, std::size_t image_length = 1100)
      : image(patterned_image(image_length)),
        manager(target, [this] { return now; }) {}

  // Sends a DOWNLOADING reply asking for `offset`; the result is the frame to send back, or none.
  std::optional<Frame> ask(std::uint32_t offset) { return manager.handle_reply(ota_reply(OtaConfigResp::DOWNLOADING, offset)); }

  // One hour after the clock's epoch, so stepping back 10 s stays after it.
  Clock::time_point now = Clock::time_point(1h);
  DfuImage image;
  DfuManager manager;
};

TEST(DfuProgress, PercentageIsComputedInSinglePrecision) {
  // 512 / 1100 × 100 is 46.5454..., which rounds in float to 46.545456f.
  EXPECT_EQ(make_progress(1100, 512).pct, 46.545456f);
  // 1000 / 3000 × 100 in float is 33.333336, exactly 33.333335876464844 as a double.
  EXPECT_EQ(static_cast<double>(make_progress(3000, 1000).pct), 33.333335876464844);
  EXPECT_EQ(make_progress(2048, 512).pct, 25.0f);
  // An empty image gives 0 percent, not a division by zero.
  EXPECT_EQ(make_progress(0, 0).pct, 0.0f);
}

struct ChunkCase {
  UpdateTarget target;
  std::uint32_t offset;
  // The expected chunk length: the target's chunk size, or less at the image's end.
  std::size_t length;
  // Whether the chunk should carry the finished flag, set only on a chunk that reaches the image's
  // end.
  bool finished;
};

class DfuChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(DfuChunks, ARequestGetsTheChunkAtItsOffset) {
  const ChunkCase c = GetParam();
  ManagerOnTestClock m(c.target);
  ASSERT_TRUE(m.manager.start(m.image));
  auto frame = m.ask(c.offset);
  ASSERT_TRUE(frame);
  const auto sent = decode_host_frame(*frame);
  EXPECT_EQ(sent.to_mcu, c.target == UpdateTarget::Mcu);
  EXPECT_EQ(sent.config.cmd(), OtaConfig::NONE);
  // Chunk frames leave the file size at 0; only the start command carries it.
  EXPECT_EQ(sent.config.file_size(), 0u);
  EXPECT_EQ(sent.config.ota_data().offset(), c.offset);
  EXPECT_EQ(sent.config.ota_data().finished(), c.finished);
  const std::string expected(m.image->begin() + c.offset, m.image->begin() + c.offset + c.length);
  EXPECT_EQ(sent.config.ota_data().data(), expected);
  EXPECT_EQ(m.manager.state(), DfuState::Transferring);
  // Progress follows the offset asked for, not the end of the chunk sent.
  EXPECT_EQ(m.manager.progress(), make_progress(1100, c.offset));
}

// 1024 + 512 passes 1,100, so the MCU chunk there is cut to 76 bytes and finishes the image; for
// BLE, 900 + 180 = 1,080 stays short, 1000 gets the last 100 and 1099 the last single byte.
INSTANTIATE_TEST_SUITE_P(ImageOf1100Bytes, DfuChunks,
                         ::testing::Values(ChunkCase{UpdateTarget::Mcu, 0, 512, false},
                                           ChunkCase{UpdateTarget::Mcu, 512, 512, false},
                                           ChunkCase{UpdateTarget::Mcu, 1024, 76, true},
                                           ChunkCase{UpdateTarget::Ble, 900, 180, false},
                                           ChunkCase{UpdateTarget::Ble, 1000, 100, true},
                                           ChunkCase{UpdateTarget::Ble, 1099, 1, true}));

TEST(DfuRepeats, TheChunkJustSentIsSentAgainOnlyAfterTheWindow) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  ASSERT_TRUE(m.manager.start(m.image));
  ::zento::testing::CaptureLogger::instance().clear();
  EXPECT_TRUE(m.ask(0));
  m.now += 499ms;
  // 499 ms after the same offset was sent it is held back and logged at debug.
  EXPECT_FALSE(m.ask(0));
  EXPECT_TRUE(::zento::testing::CaptureLogger::instance().contains(
      log::Level::Debug, "⏳ Skip retransmit for offset 0 (last sent 499ms ago, too fast)"));
  m.now += 1ms;
  // At 500 ms the same chunk goes out again.
  EXPECT_TRUE(m.ask(0));
}

TEST(DfuRepeats, OnlyARepeatOfTheLastOffsetIsHeldBack) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  ASSERT_TRUE(m.manager.start(m.image));
  EXPECT_TRUE(m.ask(0));
  EXPECT_TRUE(m.ask(512));
  // Another offset in between means offset 0 is no longer the last one, so no time needs to pass.
  EXPECT_TRUE(m.ask(0));
}

TEST(DfuRepeats, AClockThatStepsBackCountsAsNoTimePassed) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  ASSERT_TRUE(m.manager.start(m.image));
  EXPECT_TRUE(m.ask(0));
  m.now -= 10s;
  // The clock went back 10 s; elapsed time counts as zero, so the repeat is held back.
  EXPECT_FALSE(m.ask(0));
}

// How far a transfer of a 1,100-byte image had gone: the state, and whether every chunk was sent.
struct Stage {
  DfuState state;
  // Set only once all three chunks of the 1,100-byte MCU image were asked for.
  bool whole_image = false;
};
constexpr Stage kFirstChunkSent{DfuState::Transferring};
constexpr Stage kEveryChunkSent{DfuState::Transferring, true};

// One reply after a regular transfer up to `before`; what it leads to.
struct ReplyCase {
  std::string name;
  Stage before;
  OtaConfigResp reply;
  DfuState after;
  std::optional<OtaConfig::OtaCmd> answer;  // the command of the frame sent in answer, if any
};

class DfuReplies : public ::testing::TestWithParam<ReplyCase> {};

// Drives a fresh MCU update to `stage` the way a device does.
void drive_to(ManagerOnTestClock& m, Stage stage) {
  ASSERT_TRUE(m.manager.start(m.image));
  if (stage.state == DfuState::Starting) return;
  ASSERT_TRUE(m.ask(0));
  // With only offset 0 asked for, bytes 512 to 1099 are still unsent.
  if (stage.state == DfuState::Transferring && !stage.whole_image) return;
  ASSERT_TRUE(m.ask(512));
  ASSERT_TRUE(m.ask(1024));
  if (stage.state == DfuState::Transferring) return;
  // DOWNLOAD_FINISHED after every chunk answers with a frame, the reboot command.
  ASSERT_TRUE(m.manager.handle_reply(ota_reply(OtaConfigResp::DOWNLOAD_FINISHED)));
  const DfuState state = stage.state;
  if (state == DfuState::TransferFinished) return;
  // REBOOTING answers nothing; the only stage left past this point is Rebooting, as the ASSERT
  // checks.
  EXPECT_FALSE(m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTING)));
  ASSERT_EQ(state, DfuState::Rebooting);
}

TEST_P(DfuReplies, ReplyMovesTheUpdate) {
  const ReplyCase& c = GetParam();
  ManagerOnTestClock m(UpdateTarget::Mcu);
  drive_to(m, c.before);
  ASSERT_EQ(m.manager.state(), c.before.state);
  auto answer = m.manager.handle_reply(c.reply);
  EXPECT_EQ(m.manager.state(), c.after);
  ASSERT_EQ(answer.has_value(), c.answer.has_value());
  if (answer) {
    const auto sent = decode_host_frame(*answer);
    EXPECT_EQ(sent.config.cmd(), *c.answer);
    // Answers to replies are commands only and carry no chunk.
    EXPECT_FALSE(sent.config.has_ota_data());
  }
}

// Each case is named by its `name` field. An end claimed before every chunk was sent, a reboot
// mid-transfer, ABORT and an offset past the end all lead to Error with nothing sent; NONE and an
// unknown state number leave the update as it was.
INSTANTIATE_TEST_SUITE_P(
    Mcu, DfuReplies,
    ::testing::Values(
        ReplyCase{"OffsetAtTheEndReboots", kEveryChunkSent, ota_reply(OtaConfigResp::DOWNLOADING, 1100),
                  DfuState::Rebooting, std::nullopt},
        ReplyCase{"OffsetAtTheEndBeforeEveryChunkFails", kFirstChunkSent,
                  ota_reply(OtaConfigResp::DOWNLOADING, 1100), DfuState::Error, std::nullopt},
        ReplyCase{"OffsetPastTheEndFails", kFirstChunkSent, ota_reply(OtaConfigResp::DOWNLOADING, 1101),
                  DfuState::Error, std::nullopt},
        ReplyCase{"DownloadFinishedAsksForTheReboot", kEveryChunkSent, ota_reply(OtaConfigResp::DOWNLOAD_FINISHED),
                  DfuState::TransferFinished, OtaConfig::OTA_REBOOT},
        ReplyCase{"DownloadFinishedBeforeEveryChunkFails", kFirstChunkSent,
                  ota_reply(OtaConfigResp::DOWNLOAD_FINISHED), DfuState::Error, std::nullopt},
        ReplyCase{"DownloadFinishedBeforeAnyChunkFails", {DfuState::Starting},
                  ota_reply(OtaConfigResp::DOWNLOAD_FINISHED), DfuState::Error, std::nullopt},
        ReplyCase{"RebootedAfterTheTransferSucceeds", {DfuState::TransferFinished}, ota_reply(OtaConfigResp::REBOOTED),
                  DfuState::Success, std::nullopt},
        ReplyCase{"RebootedAfterRebootingSucceeds", {DfuState::Rebooting}, ota_reply(OtaConfigResp::REBOOTED),
                  DfuState::Success, std::nullopt},
        ReplyCase{"RebootedWhileTransferringFails", kFirstChunkSent, ota_reply(OtaConfigResp::REBOOTED),
                  DfuState::Error, std::nullopt},
        ReplyCase{"RebootingWhileTransferringFails", kFirstChunkSent, ota_reply(OtaConfigResp::REBOOTING),
                  DfuState::Error, std::nullopt},
        ReplyCase{"RebootedBeforeAnyChunkFails", {DfuState::Starting}, ota_reply(OtaConfigResp::REBOOTED),
                  DfuState::Error, std::nullopt},
        ReplyCase{"AbortFails", kFirstChunkSent, ota_reply(OtaConfigResp::ABORT), DfuState::Error, std::nullopt},
        ReplyCase{"NoneChangesNothing", kFirstChunkSent, ota_reply(OtaConfigResp::NONE), DfuState::Transferring,
                  std::nullopt},
        ReplyCase{"UnknownStateChangesNothing", kFirstChunkSent, ota_reply(static_cast<OtaConfigResp::OtaState>(9)),
                  DfuState::Transferring, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(DfuReplies, AnEndedUpdateIgnoresFurtherReplies) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  drive_to(m, kFirstChunkSent);
  // ABORT puts the update in Error.
  m.manager.handle_reply(ota_reply(OtaConfigResp::ABORT));
  // After that, a request gets no chunk and DOWNLOAD_FINISHED no reboot command.
  EXPECT_FALSE(m.ask(512));
  EXPECT_FALSE(m.manager.handle_reply(ota_reply(OtaConfigResp::DOWNLOAD_FINISHED)));
  m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTED));
  // Even REBOOTED leaves an ended update in Error rather than Success.
  EXPECT_EQ(m.manager.state(), DfuState::Error);
}

// The whole image shows in the progress only once every byte of it was sent.
TEST(DfuReplies, OffsetAtTheEndReportsFullProgressOnlyAfterEveryChunk) {
  for (const Stage stage : {kFirstChunkSent, kEveryChunkSent}) {
    ManagerOnTestClock m(UpdateTarget::Mcu);
    drive_to(m, stage);
    const DfuProgress before = m.manager.progress();
    m.ask(1100);
    // With only the first chunk sent, asking for 1100 fails and the progress stays as it was.
    EXPECT_EQ(m.manager.progress(), (stage.whole_image ? DfuProgress{1100, 1100, 100.0f} : before));
  }
}

TEST(DfuStart, TheBleModuleIsToldTheImagesDigests) {
  ManagerOnTestClock m(UpdateTarget::Ble);
  // BLE start command for the 1,100-byte patterned image.
  auto frame = m.manager.start(m.image);
  ASSERT_TRUE(frame);
  const auto sent = decode_host_frame(*frame);
  EXPECT_FALSE(sent.to_mcu);
  EXPECT_EQ(sent.config.cmd(), OtaConfig::OTA_START);
  EXPECT_EQ(sent.config.file_size(), 1100u);
  // Digests of the patterned image, computed apart from this code.
  EXPECT_EQ(sent.config.file_md5(), "ad614ecc8abe3ec169a72cc2434e61e9");
  EXPECT_EQ(sent.config.file_sha256(), "947a5eada5f28a3ccbe13524f65de55770816dd85054ca77ed7ff18736f55146");
  EXPECT_EQ(m.manager.state(), DfuState::Starting);
  // Progress starts at 0 of 1100 before any chunk is asked for.
  EXPECT_EQ(m.manager.progress(), (DfuProgress{1100, 0, 0.0f}));
}

TEST(DfuStart, TheMcuIsToldTheSizeAndTheImagesHead) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  auto frame = m.manager.start(m.image);
  ASSERT_TRUE(frame);
  const auto sent = decode_host_frame(*frame);
  EXPECT_TRUE(sent.to_mcu);
  EXPECT_EQ(sent.config.cmd(), OtaConfig::OTA_START);
  EXPECT_EQ(sent.config.file_size(), 1100u);
  // The MCU start command carries the image's first 40 bytes instead of digests.
  EXPECT_EQ(sent.config.ota_data().data(), std::string(m.image->begin(), m.image->begin() + 40));
  EXPECT_TRUE(sent.config.file_md5().empty());
}

// Only a device that was sent the whole image can hold it: one that claims it, or reboots, before
// that has not taken the update, and the log says how much it was sent.
TEST(DfuReplies, AClaimBeforeTheImageWasCompleteFails) {
  const std::pair<OtaConfigResp, std::string> claims[] = {
      {ota_reply(OtaConfigResp::REBOOTING), "rebooted"},
      {ota_reply(OtaConfigResp::REBOOTED), "rebooted"},
      {ota_reply(OtaConfigResp::DOWNLOAD_FINISHED), "reported the download finished"},
      {ota_reply(OtaConfigResp::DOWNLOADING, 1100), "asked for the end of the image"},
  };
  for (const auto& [claim, told] : claims) {
    ::zento::testing::CaptureLogger::instance().clear();
    ManagerOnTestClock m(UpdateTarget::Ble);
    // BLE chunks are 180 bytes, so asking for 0 and 180 sends 360 bytes in all.
    ASSERT_TRUE(m.manager.start(m.image));
    m.ask(0);
    m.ask(180);
    // Each claim, made with 740 bytes never sent, answers nothing and ends the update.
    EXPECT_FALSE(m.manager.handle_reply(claim));
    // A later REBOOTED leaves the update in Error.
    m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTED));
    EXPECT_EQ(m.manager.state(), DfuState::Error);
    // Progress stays at the last offset asked for, 180, while the log gives the 360 bytes sent.
    EXPECT_EQ(m.manager.progress(), make_progress(1100, 180));
    EXPECT_TRUE(::zento::testing::CaptureLogger::instance().contains(
        log::Level::Error, "DFU 失败: the device " + told + " when 360 of the image's 1100 bytes had been sent"));
  }
}

TEST(DfuReplies, ADeviceThatAskedForTheEndRebootsIntoTheImage) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  drive_to(m, kEveryChunkSent);
  // Asking for 1100 after every chunk counts as the device holding the whole image; the reboot
  // that follows completes the update.
  m.ask(1100);
  m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTING));
  m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTED));
  EXPECT_EQ(m.manager.state(), DfuState::Success);
}

// A device sent every byte of the image may reboot into it without reporting the download
// finished, whatever order it asked in and whatever it asked for again since; a reboot counts as
// early while any byte was never sent.
struct RebootCase {
  std::string name;
  // MCU chunks are 512 bytes, each cut at byte 1,100.
  std::vector<std::uint32_t> asked;  // the offsets requested before the reboot, of a 1,100-byte image
  DfuState after;
};

void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class DfuRebootUnasked : public ::testing::TestWithParam<RebootCase> {};

TEST_P(DfuRebootUnasked, CompletesOnlyOnceEveryByteWasSent) {
  const RebootCase& c = GetParam();
  // Each case runs twice: starting with REBOOTING and starting straight with REBOOTED, each
  // followed by REBOOTED.
  for (const auto first : {OtaConfigResp::REBOOTING, OtaConfigResp::REBOOTED}) {
    ManagerOnTestClock m(UpdateTarget::Mcu);
    ASSERT_TRUE(m.manager.start(m.image));
    for (const auto offset : c.asked) ASSERT_TRUE(m.ask(offset));
    EXPECT_FALSE(m.manager.handle_reply(ota_reply(first)));
    EXPECT_FALSE(m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTED)));
    EXPECT_EQ(m.manager.state(), c.after);
    // A completed update shows 1100 of 1100 bytes at 100 percent.
    if (c.after == DfuState::Success) EXPECT_EQ(m.manager.progress(), (DfuProgress{1100, 1100, 100.0f}));
  }
}

// Chunks from 0, 300 and 812 cover 0–511, 300–811 and 812–1099, so every byte was sent; 0 and 588
// leave bytes 512 to 587 unsent. Asking for 0 again after 512 is allowed since only a repeat of
// the last offset is held back.
INSTANTIATE_TEST_SUITE_P(
    Mcu, DfuRebootUnasked,
    ::testing::Values(RebootCase{"AfterTheLastChunk", {0, 512, 1024}, DfuState::Success},
                      RebootCase{"AfterOnlyTheLastChunk", {1024}, DfuState::Error},
                      RebootCase{"AfterTheChunksInAnotherOrder", {1024, 0, 512}, DfuState::Success},
                      RebootCase{"AfterOverlappingChunks", {0, 300, 812}, DfuState::Success},
                      RebootCase{"AfterChunksWithAGap", {0, 588}, DfuState::Error},
                      RebootCase{"BeforeTheLastChunk", {0, 512}, DfuState::Error},
                      RebootCase{"AfterAnEarlierPartWasAskedForAgain", {0, 512, 1024, 512}, DfuState::Success},
                      RebootCase{"AfterAnEarlierPartBeforeTheLastChunk", {0, 512, 0, 512}, DfuState::Error}),
    [](const auto& info) { return info.param.name; });

TEST(DfuReplies, TheFinishedDownloadShowsAsFullProgress) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  drive_to(m, kEveryChunkSent);
  // After the three chunks, progress shows the last offset asked for, 1024, not 1100.
  EXPECT_EQ(m.manager.progress(), make_progress(1100, 1024));
  m.manager.handle_reply(ota_reply(OtaConfigResp::DOWNLOAD_FINISHED));
  EXPECT_EQ(m.manager.progress(), (DfuProgress{1100, 1100, 100.0f}));
}

// A device whose requests go round in circles: 0, 512, 0, 512, ... of a 1,100-byte image. The
// chunks it gets stop short of twice the image.
TEST(DfuRepeats, OffsetsThatStopAdvancingEndTheUpdate) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  ASSERT_TRUE(m.manager.start(m.image));
  ::zento::testing::CaptureLogger::instance().clear();
  std::size_t sent = 0;
  // Alternating offsets keep each request from repeating the last one, so none is held back though
  // the clock never moves; the loop stops at Error or after 8 requests.
  for (int i = 0; i < 8 && m.manager.state() != DfuState::Error; ++i) {
    if (auto frame = m.ask(i % 2 == 0 ? 0 : 512)) sent += decode_host_frame(*frame).config.ota_data().data().size();
  }
  EXPECT_EQ(m.manager.state(), DfuState::Error);
  // Four 512-byte chunks go out, 2,048 bytes, short of the 2,200 that twice the image makes; the
  // fifth request, offset 0 again, gets no frame and ends the update.
  EXPECT_EQ(sent, 4u * 512);
  EXPECT_TRUE(::zento::testing::CaptureLogger::instance().contains(
      log::Level::Error, "DFU 失败: the offsets the device asks for stopped advancing: offset 0 again after 2048 "
                         "bytes sent, more than twice the 1100-byte image"));
}

TEST(DfuDeadline, RepliesPushItBackUntilTheTransferEnds) {
  ManagerOnTestClock m(UpdateTarget::Mcu);
  // The first deadline bounds the wait for each reply during the transfer, the second the wait
  // after the download finished.
  const DfuDeadlines deadlines{15s, 60s};
  ASSERT_TRUE(m.manager.start(m.image));
  EXPECT_EQ(m.manager.deadline(deadlines), m.now + 15s);
  m.now += 10s;
  m.ask(0);
  // A reply at 10 s moves the deadline to 15 s after it, 25 s from the start.
  EXPECT_EQ(m.manager.deadline(deadlines), m.now + 15s);
  m.ask(512);
  m.ask(1024);
  m.now += 1s;
  m.manager.handle_reply(ota_reply(OtaConfigResp::DOWNLOAD_FINISHED));
  const auto finished = m.now;
  m.now += 30s;
  m.manager.handle_reply(ota_reply(OtaConfigResp::REBOOTING));
  // The download finished at 11 s, so the deadline is 71 s from the start; REBOOTING at 41 s does
  // not push it further.
  EXPECT_EQ(m.manager.deadline(deadlines), finished + 60s);
}

}  // namespace
}  // namespace zento::dfu
