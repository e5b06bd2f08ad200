/*
 * Binds EDF+ recording to the Python module: start, stop, the is-recording query and annotations,
 * each a thin wrapper over the edf layer. Start and stop run their edf operation through
 * bind::block_on, which gives two layers of result. An interrupted wait passes its own error on. A
 * failed operation becomes a runtime error carrying the edf layer's message. The first start also
 * registers an atexit function, so a recording still running when the interpreter exits is
 * finished first.
 */
#include "python/edf_recording.h"

#include "edf/recording.h"
#include "python/bind/blocking.h"
#include "python/bind/entry.h"
#include "python/bind/exit_hook.h"

#include <optional>
#include <string>

namespace zento::python {
namespace {

// Stops a recording still running at exit, before the interpreter finalises: the file is finished
// and the stop's outcome still reaches Python's logging.
PyObject* stop_recording_at_exit(PyObject*, PyObject*) {
  {
    // Released so other Python threads run while the recorder finishes. The lock is taken back
    // when the block ends, before Py_RETURN_NONE touches the None object.
    bind::AllowThreads released;
    edf::finish_recording_at_exit(edf::kExitStopLimit);
  }
  Py_RETURN_NONE;
}

// METH_NOARGS means the function is called with no arguments, so its second parameter is unused.
// The definition has static storage because the function object made from it keeps a pointer to
// it.
PyMethodDef STOP_AT_EXIT_DEF{"_zento_sdk_stop_edf_recording_at_exit", stop_recording_at_exit, METH_NOARGS, nullptr};

// Start and stop wait with the interpreter lock released: a stop waits for the recorder to write
// what was queued, and a start may wait for such a stop.
bind::PyResult<std::string> start_edf_recording(std::optional<std::string> output_dir, std::string code,
                                                std::string sex, std::string birthdate, std::string name) {
  // Registered at the first start: atexit then runs it before the module's own exit hook.
  static bool stop_at_exit_registered = false;  // guarded by the interpreter lock
  // A failed registration leaves the flag false, so the next start tries again before it starts
  // anything.
  if (!stop_at_exit_registered) {
    if (auto registered = bind::call_at_exit(STOP_AT_EXIT_DEF); !registered) return Err{std::move(registered).error()};
    stop_at_exit_registered = true;
  }
  // The outer result fails only when the wait is interrupted. The inner one holds the edf layer's
  // outcome, whose string is what Python receives on success.
  auto outcome = bind::block_on(edf::start_recording(
      std::move(output_dir), edf::EdfPatient{std::move(code), std::move(sex), std::move(birthdate), std::move(name)}));
  if (!outcome) return Err{std::move(outcome).error()};  // interrupted
  if (!*outcome) return Err{bind::PyError::runtime_error(std::move(*outcome).error())};
  return std::move(**outcome);
}

// Handles the two result layers as start does; success returns None to Python.
bind::PyResult<void> stop_edf_recording() {
  auto outcome = bind::block_on(edf::stop_recording());
  if (!outcome) return Err{std::move(outcome).error()};  // interrupted
  if (!*outcome) return Err{bind::PyError::runtime_error(std::move(*outcome).error())};
  return {};
}

// Calls edf::add_annotation directly, without block_on, so the interpreter lock stays held
// throughout. Its error message becomes a runtime error.
bind::PyResult<void> add_edf_annotation(double onset_seconds, std::optional<double> duration_seconds,
                                        std::string description) {
  auto added = edf::add_annotation(onset_seconds, duration_seconds, description);
  if (!added) return Err{bind::PyError::runtime_error(std::move(added).error())};
  return {};
}

// Listed in the order of the bound function's parameters. output_dir is a std::optional, while the
// other four are required strings.
constexpr bind::Param kStartParams[] = {{"output_dir"}, {"code"}, {"sex"}, {"birthdate"}, {"name"}};
constexpr bind::Param kAnnotationParams[] = {{"onset_seconds"}, {"duration_seconds"}, {"description"}};

constexpr bind::Signature kStartSig{
    "", "start_edf_recording", bind::CallKind::Function, kStartParams, {},
    "开始 EDF+ 录制\n\n# Arguments\n* `code` - 患者代码\n* `sex` - 性别 (\"M\", \"F\", \"X\")\n* `birthdate` - 出生日期 "
    "(格式: \"dd-MMM-yyyy\")\n* `name` - 患者姓名"};
constexpr bind::Signature kStopSig{
    "", "stop_edf_recording", bind::CallKind::Function, {}, {},
    "停止 EDF+ 录制\n\n# Example\n```python\nfrom zento_sdk import stop_edf_recording\n\nstop_edf_recording()\n```"};
constexpr bind::Signature kIsRecordingSig{"", "is_edf_recording", bind::CallKind::Function, {}};
constexpr bind::Signature kAnnotationSig{
    "", "add_edf_annotation", bind::CallKind::Function, kAnnotationParams, {},
    "Add annotation to EDF recording\n\nAdds a time-stamped annotation (marker/event) to the currently active EDF "
    "recording.\nAnnotations are saved as EDF+ TAL (Time-stamped Annotations Lists) format.\n\nArgs:\n  onset_seconds: "
    "Time of annotation in seconds (relative to recording start)\n  duration_seconds: Duration of annotation in seconds "
    "(optional, for event intervals)\n  description: Annotation text/marker description\n\nReturns: None\n\nExample:\n "
    " ```python\n  # Add instantaneous marker at 5.5 seconds\n  add_edf_annotation(5.5, None, \"stimulus_onset\")\n\n "
    " # Add event marker with 2.5 second duration at 10.2 seconds\n  add_edf_annotation(10.2, 2.5, \"task_block\")\n "
    " ```"};

}  // namespace

constinit const bind::FunctionDecl kStartEdfRecording = bind::def<kStartSig, &start_edf_recording>();
constinit const bind::FunctionDecl kStopEdfRecording = bind::def<kStopSig, &stop_edf_recording>();
// edf::is_recording is bound as it stands, without a wrapper. It is the only function here marked
// InForkedChild::Works.
constinit const bind::FunctionDecl kIsEdfRecording = bind::def<kIsRecordingSig, &edf::is_recording, bind::InForkedChild::Works>();
constinit const bind::FunctionDecl kAddEdfAnnotation = bind::def<kAnnotationSig, &add_edf_annotation>();

}  // namespace zento::python
