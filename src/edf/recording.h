// EDF+ recording of the live EEG stream: one recording at a time, 32 EEG signals in one-second
// records, annotations added while it runs. Start and stop are serialised: a start waits for a
// stop in progress, and every stop waits for the recorder to write what was queued before the
// file is finalised. Errors are the display texts that reach Python.
#pragma once

#include "core/result.h"
#include "core/task.h"
#include "edf/edf_writer.h"

#include <chrono>
#include <optional>
#include <string>

namespace zento::edf {

// Starts recording into a new file and yields its path. `output_dir` absent: "edf_recording";
// empty: the current directory. The sample rate must be a whole multiple of the batch length.
core::Task<Result<std::string, std::string>> start_recording(std::optional<std::string> output_dir, EdfPatient patient);

// Stops the recording and finalises its file; "EDF recording is not running" without one. Fails,
// after finalising, when seconds of data or annotations handed over are not in the file (naming
// how many and why), when the recording had stopped itself (its queue overflowed: naming the
// seconds kept), and when the file is no longer at its path. The stop runs from the call on,
// whether or not the task returned is awaited to its end; an exit waits for it (bounded).
core::Task<Result<void, std::string>> stop_recording();

// At exit (the module's face calls it from Python's atexit, registered by the first start), while
// the stop's records can still be logged: waits, at most `limit`, for a stop in progress, and stops
// a recording still running, so that its file is finalised; a failed stop is logged at Error.
// Nothing in a child forked while its parent records.
void finish_recording_at_exit(std::chrono::steady_clock::duration limit);
// How long an exit waits for a recording to be stopped and its file finalised.
inline constexpr std::chrono::seconds kExitStopLimit{10};

bool is_recording();

// Adds an annotation (seconds from the start of the recording) to the running recording; the
// next data records carry it.
Result<void, std::string> add_annotation(double onset_seconds, std::optional<double> duration_seconds,
                                         const std::string& description);

}  // namespace zento::edf
