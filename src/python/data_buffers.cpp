#include "python/data_buffers.h"

#include "data/buffer_config.h"
#include "data/eeg_buffer.h"
#include "data/impedance_windows.h"
#include "data/imu_buffer.h"
#include "python/bind/entry.h"

#include <cstdint>

namespace zento::python {
namespace {

bind::PyResult<void> set_cfg(std::uint64_t eeg_buffer_len, std::uint64_t imu_buffer_len, std::uint64_t imp_win_len) {
  auto stored = data::set_cfg(eeg_buffer_len, imu_buffer_len, imp_win_len);
  if (!stored) return Err{bind::PyError(PyExc_ValueError, stored.error().to_string())};
  return {};
}

constexpr bind::Param SET_CFG_PARAMS[] = {{"eeg_buffer_len"}, {"imu_buffer_len"}, {"imp_win_len"}};
constexpr bind::Param TAKE_CLEAN[] = {{"take"}, {"clean"}};

constexpr bind::Signature SET_CFG_SIG{"", "set_cfg", bind::CallKind::Function, SET_CFG_PARAMS};
constexpr bind::Signature CLEAR_EEG_BUFFER_SIG{"", "clear_eeg_buffer", bind::CallKind::Function, {}};
constexpr bind::Signature CLEAR_IMU_BUFFER_SIG{"", "clear_imu_buffer", bind::CallKind::Function, {}};
constexpr bind::Signature CLEAR_IMP_EEG_BUFFERS_SIG{"", "clear_imp_eeg_buffers", bind::CallKind::Function, {}};
constexpr bind::Signature GET_EEG_BUFFER_SIG{"", "get_eeg_buffer", bind::CallKind::Function, TAKE_CLEAN};
constexpr bind::Signature GET_IMU_BUFFER_SIG{"", "get_imu_buffer", bind::CallKind::Function, TAKE_CLEAN};

}  // namespace

constinit const bind::FunctionDecl SET_CFG = bind::def<SET_CFG_SIG, &set_cfg>();
constinit const bind::FunctionDecl CLEAR_EEG_BUFFER = bind::def<CLEAR_EEG_BUFFER_SIG, &data::empty_eeg_buffer>();
constinit const bind::FunctionDecl CLEAR_IMU_BUFFER = bind::def<CLEAR_IMU_BUFFER_SIG, &data::empty_imu_buffer>();
constinit const bind::FunctionDecl CLEAR_IMP_EEG_BUFFERS =
    bind::def<CLEAR_IMP_EEG_BUFFERS_SIG, &data::empty_impedance_windows>();
constinit const bind::FunctionDecl GET_EEG_BUFFER = bind::def<GET_EEG_BUFFER_SIG, &data::get_eeg_buffer>();
constinit const bind::FunctionDecl GET_IMU_BUFFER = bind::def<GET_IMU_BUFFER_SIG, &data::get_imu_buffer>();

}  // namespace zento::python
