// The exchanges of a device client with its headset over TCP. Each takes the client lock and runs
// its command sequence (command_sequences.h) on the locked client.
#pragma once

#include "client/client_handle.h"
#include "client/command_sequences.h"
#include "core/task.h"
#include "proto/msg_parser.h"

#include <cstdint>
#include <vector>

namespace zento::client {

// Puts `parser` in place of the connection's parser, then connects; listening starts first so
// that no chunk of the new connection is missed. The reader runs on the connection's link loop.
core::Task<Outcome<void>> connect_and_listen(ClientHandle handle, proto::MessageParser parser);

// connect_and_listen, then, under a second holding of the lock, start_acquisition. Yields the
// START_EEG id.
core::Task<Outcome<std::uint32_t>> start_stream(ClientHandle handle, proto::MessageParser parser,
                                                EegOptions options);

// Writes prepared bytes unchanged; yields `msg_id`.
core::Task<Outcome<std::uint32_t>> send_bytes(ClientHandle handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id);
// Frames `message` at the call (its id is consumed and the message logged whether or not the task
// ever runs), then writes it as send_bytes does; yields its id.
core::Task<Outcome<std::uint32_t>> send_command(ClientHandle handle, zento_proto::AppMain message);
// Turns lead-off loop checking off at once, then send_command of STOP_EEG.
core::Task<Outcome<std::uint32_t>> stop_eeg_stream(ClientHandle handle);

core::Task<Outcome<std::uint32_t>> set_eeg_config(ClientHandle handle, EegSettings settings);
core::Task<Outcome<std::uint32_t>> update_eeg_config(ClientHandle handle, EegSettings settings);
// Turns lead-off loop checking off at once, then runs the sequence under the client lock.
core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode(ClientHandle handle, EegOptions options);

// Waits for the client lock, so that a running sequence completes its commands, then aborts the
// reader and parse tasks and closes the socket. A holder blocked in one write for longer than the
// link's write-stall limit has a peer that stopped reading: the connection is broken, which fails that
// write and frees the lock, so a disconnect never hangs on such a peer.
core::Task<Outcome<void>> disconnect(ClientHandle handle);

}  // namespace zento::client
