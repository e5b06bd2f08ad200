// The exchanges of a device client with its headset. Each holds the client lock for its whole
// exchange, pauses included, so the messages of two exchanges never interleave. A failure is the
// text that reaches Python as RuntimeError: the failed action and the transport error.
#pragma once

#include "core/result.h"
#include "core/task.h"
#include "proto/msg_parser.h"
#include "client/client_commands.h"
#include "client/client_handle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zento::client {

template <class T>
using Outcome = Result<T, std::string>;

// Replaces the parse task with one that owns `parser`, then connects; listening starts first so
// that no chunk of the new connection is missed. Both background tasks run on LINK_RUNTIME.
core::Task<Outcome<void>> connect_and_listen(ClientHandle handle, proto::MessageParser parser);

// connect_and_listen, then (under a second holding of the lock) the optional EEG configuration,
// START_EEG, IMU_CFG at 50 Hz and START_IMU. Yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> start_stream(ClientHandle handle, proto::MessageParser parser,
                                                EegOptions options);

// Writes prepared bytes unchanged; yields `msg_id`.
core::Task<Outcome<std::uint32_t>> send_bytes(ClientHandle handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id);

// EEG_CFG alone; yields its id.
core::Task<Outcome<std::uint32_t>> set_eeg_config(ClientHandle handle, EegSettings settings);
// STOP_EEG, EEG_CFG, START_EEG with 150 ms between them; yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> update_eeg_config(ClientHandle handle, EegSettings settings);
// STOP_EEG, the merged EEG_CFG if any option was given, START_EEG, with 150 ms after each but
// the last; yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode(ClientHandle handle, EegOptions options);

// Aborts the reader and parse tasks and closes the socket. A holder of the lock may be stuck in a
// send to a peer that stopped reading, so when the lock is taken the connection is shut down
// first: the send fails and the lock comes free.
core::Task<Outcome<void>> disconnect(ClientHandle handle);

}  // namespace zento::client
