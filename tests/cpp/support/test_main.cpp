/*
 * Starts Google Test, installs the capturing logger at Trace, then runs every test.
 */
#include "support/capture_logger.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zento::log::set_logger(&zento::testing::CaptureLogger::instance());
  zento::log::set_max_level(zento::log::LevelFilter::Trace);
  return RUN_ALL_TESTS();
}
