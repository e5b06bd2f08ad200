/*
 * Registers the module-level functions that size and drain the data layer's EEG, IMU and impedance
 * buffers. Each FunctionDecl pairs a Signature, which has an empty class name and
 * CallKind::Function, with a data-layer function bound directly. set_cfg alone gets a wrapper, to
 * turn the data layer's error into a Python exception.
 */
#include "python/data_buffers.h"

#include "data/buffer_config.h"
#include "data/eeg_buffer.h"
#include "data/impedance_state.h"
#include "data/imu_buffer.h"
#include "python/bind/entry.h"

#include <cstdint>

namespace zento::python {
namespace {

bind::PyResult<void> set_cfg(std::uint64_t eeg_buffer_len, std::uint64_t imu_buffer_len, std::uint64_t imp_win_len) {
  auto stored = data::set_cfg(eeg_buffer_len, imu_buffer_len, imp_win_len);
  // A rejected configuration raises ValueError carrying the data layer's error text; on success
  // nothing is returned.
  if (!stored) return Err{bind::PyError(PyExc_ValueError, stored.error().to_string())};
  return {};
}

constexpr bind::Param kSetCfgParams[] = {{"eeg_buffer_len"}, {"imu_buffer_len"}, {"imp_win_len"}};
// take and clean are both required, with no default text, for get_eeg_buffer and get_imu_buffer
// alike.
constexpr bind::Param kTakeClean[] = {{"take"}, {"clean"}};

constexpr bind::Signature kSetCfgSig{"", "set_cfg", bind::CallKind::Function, kSetCfgParams};
constexpr bind::Signature kClearEegBufferSig{"", "clear_eeg_buffer", bind::CallKind::Function, {}};
constexpr bind::Signature kClearImuBufferSig{"", "clear_imu_buffer", bind::CallKind::Function, {}};
constexpr bind::Signature kClearImpEegBuffersSig{"", "clear_imp_eeg_buffers", bind::CallKind::Function, {}};
constexpr bind::Signature kGetEegBufferSig{"", "get_eeg_buffer", bind::CallKind::Function, kTakeClean};
constexpr bind::Signature kGetImuBufferSig{"", "get_imu_buffer", bind::CallKind::Function, kTakeClean};

}  // namespace

constinit const bind::FunctionDecl kSetCfg = bind::def<kSetCfgSig, &set_cfg>();
constinit const bind::FunctionDecl kClearEegBuffer = bind::def<kClearEegBufferSig, &data::empty_eeg_buffer>();
constinit const bind::FunctionDecl kClearImuBuffer = bind::def<kClearImuBufferSig, &data::empty_imu_buffer>();
// The impedance windows are emptied under the Python name clear_imp_eeg_buffers.
constinit const bind::FunctionDecl kClearImpEegBuffers =
    bind::def<kClearImpEegBuffersSig, &data::empty_impedance_windows>();
constinit const bind::FunctionDecl kGetEegBuffer = bind::def<kGetEegBufferSig, &data::get_eeg_buffer>();
constinit const bind::FunctionDecl kGetImuBuffer = bind::def<kGetImuBufferSig, &data::get_imu_buffer>();

}  // namespace zento::python
