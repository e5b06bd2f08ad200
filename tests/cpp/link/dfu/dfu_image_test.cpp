/*
 * Tests load_dfu_file and dfu_file_exists against real files. They live in a per-process temporary
 * directory that the fixture creates before each test and removes after it. An image must be
 * longer than 1024 bytes. Missing paths, non-regular files and paths with an embedded NUL are all
 * refused, and the exact messages are checked.
 */
#include "link/dfu/dfu_image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zento::dfu {
namespace {

namespace fs = std::filesystem;

class DfuImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes out of each other's directory.
    dir_ = fs::temp_directory_path() / ("dfu_image_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file_of(std::size_t length) {
    const auto path = dir_ / ("image_" + std::to_string(length));
    std::ofstream out(path, std::ios::binary);
    // Byte i holds i*13 truncated to eight bits, which shows that content is read back at the
    // right offset. For example, 1024*13 = 13312 truncates to 0.
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>(i * 13));
    return path.string();
  }

  fs::path dir_;
};

TEST_F(DfuImageFiles, AcceptsOnlyImagesLongerThanTheMinimum) {
  // Exactly 1024 bytes is still refused; only sizes above 1024 load.
  EXPECT_EQ(load_dfu_file(file_of(1024)).error(), "File size is too small");
  EXPECT_EQ(load_dfu_file(file_of(0)).error(), "File size is too small");
  auto loaded = load_dfu_file(file_of(1025));
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ((*loaded)->size(), 1025u);
  EXPECT_EQ((**loaded)[1024], static_cast<std::uint8_t>(1024 * 13));
}

TEST_F(DfuImageFiles, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const auto fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO without a writer would wait forever.
  EXPECT_EQ(load_dfu_file(fifo).error(), "Not a regular file");
  EXPECT_EQ(load_dfu_file(dir_.string()).error(), "Not a regular file");
}

TEST_F(DfuImageFiles, AMissingFileGivesTheSystemsText) {
  const auto missing = (dir_ / "missing.ota").string();
  EXPECT_EQ(load_dfu_file(missing).error(), "Failed to open file: No such file or directory");
  EXPECT_FALSE(dfu_file_exists(missing));
  // True for the directory even though load_dfu_file refuses it, so this checks existence only.
  EXPECT_TRUE(dfu_file_exists(dir_.string()));
}

TEST_F(DfuImageFiles, APathWithANulCharacterNamesNothing) {
  const std::string real = file_of(2000);
  const std::string cut = real + std::string("\0.ota", 5);  // would open `real` if passed as C text
  EXPECT_FALSE(dfu_file_exists(cut));
  EXPECT_FALSE(load_dfu_file(cut).ok());
}

}  // namespace
}  // namespace zento::dfu
