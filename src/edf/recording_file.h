// Where a recording goes: the directory (created with its parents) and a file name made of the
// local start time, created exclusively so that a recording never overwrites another.
#pragma once

#include "core/result.h"
#include "edf/edf_writer.h"

#include <ctime>
#include <optional>
#include <string>

namespace zento::edf {

inline constexpr const char* kDefaultRecordingDirectory = "edf_recording";

// The writer of a new file "{dir}/streaming_EEG_{%Y%m%d_%H%M%S}.edf" for local time `now`; when
// that name exists, "_1", "_2", ... is added before ".edf". `output_dir` absent: the default
// directory; empty: the current directory. The error is the display text of what failed.
Result<EdfWriter, std::string> create_recording_writer(const std::optional<std::string>& output_dir, std::time_t now);

}  // namespace zento::edf
