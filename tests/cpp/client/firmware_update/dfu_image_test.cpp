/*
 * Tests how load_dfu_file and dfu_file_exists treat files in a temporary directory made for each
 * test and removed after it. Images must be more than 1,024 bytes and at most 0xFFFFFFFF bytes.
 * Paths that are not regular files, such as a FIFO or a directory, are refused without being read,
 * and a missing path gives the system's error text. A path holding a NUL names nothing. A large
 * sparse file checks that loading holds the image once, measured by the peak resident memory the
 * kernel reports in /proc/self.
 */
#include "client/firmware_update/dfu_image.h"

#include "support/capture_logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zento::dfu {
namespace {

namespace fs = std::filesystem;

class DfuImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps tests run in parallel processes out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("dfu_image_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file_of(std::size_t length) {
    const auto path = dir_ / ("image_" + std::to_string(length));
    std::ofstream out(path, std::ios::binary);
    // Byte i holds i times 13, cut to 8 bits: byte 1024 is 13,312, a multiple of 256, so it holds
    // 0.
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>(i * 13));
    return path.string();
  }

  fs::path dir_;
};

TEST_F(DfuImageFiles, AcceptsOnlyImagesLongerThanTheMinimum) {
  // 1,024 bytes are refused and 1,025 accepted, so the minimum is exclusive.
  EXPECT_EQ(load_dfu_file(file_of(1024)).error(), "File size is too small");
  EXPECT_EQ(load_dfu_file(file_of(0)).error(), "File size is too small");
  auto loaded = load_dfu_file(file_of(1025));
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ((*loaded)->size(), 1025u);
  EXPECT_EQ((**loaded)[1024], static_cast<std::uint8_t>(1024 * 13));
}

TEST_F(DfuImageFiles, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const auto fifo = (dir_ / "fifo").string();
  // A FIFO with no writer: opening it for reading in the usual way would block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO without a writer would wait forever.
  EXPECT_EQ(load_dfu_file(fifo).error(), "Not a regular file");
  // A directory is refused with the same text as the FIFO.
  EXPECT_EQ(load_dfu_file(dir_.string()).error(), "Not a regular file");
}

TEST_F(DfuImageFiles, AMissingFileGivesTheSystemsText) {
  const auto missing = (dir_ / "missing.ota").string();
  EXPECT_EQ(load_dfu_file(missing).error(), "Failed to open file: No such file or directory");
  EXPECT_FALSE(dfu_file_exists(missing));
  // dfu_file_exists is true for a directory even though load_dfu_file refuses it.
  EXPECT_TRUE(dfu_file_exists(dir_.string()));
}

// Sanitizers shadow every byte the program touches, which inflates the resident figures.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerShadowsMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerShadowsMemory = true;
#else
constexpr bool kSanitizerShadowsMemory = false;
#endif
#else
constexpr bool kSanitizerShadowsMemory = false;
#endif

// Peak resident memory in bytes since the last reset, and the reset; nullopt where the system
// does not offer them.
std::optional<std::size_t> peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The VmHWM line reads like "VmHWM:   123456 kB"; stoull skips the spaces after the
    // 6-character label and stops at " kB", and kilobytes times 1024 give bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  // On Linux, writing 5 to clear_refs resets the peak resident size; a system without the file
  // fails the write and the test skips.
  clear << "5";
  clear.flush();
  return clear.good();
}

// A large image costs its own size in memory while it is loaded, not twice that.
TEST_F(DfuImageFiles, ALargeImageIsHeldOnce) {
  // 256 << 20 is 268,435,456 bytes, 256 MiB.
  constexpr std::size_t kLength = 256u << 20;
  const auto path = (dir_ / "large.ota").string();
  {
    std::ofstream out(path, std::ios::binary);  // sparse: costs no disk
    // Writing only the last byte makes the file kLength long, with the bytes before it reading as
    // zero.
    out.seekp(kLength - 1);
    out.put('\x5A');
  }
  if (kSanitizerShadowsMemory) GTEST_SKIP() << "a sanitizer's shadow memory counts as resident here";
  // The reset comes before the baseline, so `before` is the current resident size, not an older
  // peak.
  if (!reset_peak_resident() || !peak_resident_bytes()) GTEST_SKIP() << "no peak memory figures here";
  const std::size_t before = *peak_resident_bytes();
  auto loaded = load_dfu_file(path);
  const std::size_t peak = *peak_resident_bytes();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ((*loaded)->size(), kLength);
  EXPECT_EQ((*loaded)->back(), 0x5A);
  // One copy of 256 MiB stays under the 384 MiB bound; two copies at once would cross it.
  EXPECT_LT(peak - before, kLength * 3 / 2) << "peak " << peak << " bytes, " << before << " before the load";
}

TEST_F(DfuImageFiles, AnImageLargerThanTheStartCommandCanAnnounceIsRefusedUnread) {
  const auto path = file_of(0);
  // 2^32 bytes is one past the largest size a 32-bit file_size field carries.
  fs::resize_file(path, std::uintmax_t{1} << 32);  // sparse: one byte past 0xFFFFFFFF
  EXPECT_EQ(load_dfu_file(path).error(), "File size is too large");
  // The size is logged before the refusal, which shows the size was checked without the file's
  // contents being read.
  EXPECT_TRUE(::zento::testing::CaptureLogger::instance().contains(log::Level::Info,
                                                                   "load_dfu_file, file_size: 4294967296"));
}

TEST_F(DfuImageFiles, APathWithANulCharacterNamesNothing) {
  const std::string real = file_of(2000);
  // The explicit length 5 keeps the NUL inside the string; an API taking C text would stop there
  // and open `real`.
  const std::string cut = real + std::string("\0.ota", 5);  // would open `real` if passed as C text
  EXPECT_FALSE(dfu_file_exists(cut));
  EXPECT_FALSE(load_dfu_file(cut).ok());
}

}  // namespace
}  // namespace zento::dfu
