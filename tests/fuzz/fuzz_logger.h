// Enables every log level and discards the records, so that fuzzing also runs the formatting of
// every record (byte dumps, masked dumps, error debug texts).
#pragma once

namespace zento::fuzz {

void install_discarding_logger();

}  // namespace zento::fuzz
