// The update of the headset's MCU over a client's TCP connection.
#pragma once

#include "client/firmware_update/dfu_image.h"
#include "client/firmware_update/dfu_manager.h"
#include "core/result.h"
#include "core/task.h"
#include "link/tcp/tcp_client.h"

#include <string>

namespace zento::dfu {

// Loads the image, then, under the client lock, checks the connection and subscribes to its
// bytes; starts the update in the background and returns. The update writes through a client of
// its own that shares the connection's socket (so it never waits for the client lock), and runs
// on the calling task's runtime. A failure of the running update is logged ("Failed to start TCP
// DFU: {}") and reported through the state callback.
// A caller that stops waiting (its task aborted) before the update is started starts none. The
// update keeps the connection's reader waiting through the device's silences until it ends.
// Errors: "DFU already in progress", "OTA file does not exist: {}", the image loader's errors,
// "No active connection" (also when the connection's reader has ended).
core::Task<Result<void, std::string>> tcp_start_dfu(link::SharedTcpClient client, std::string ota_path,
                                                    DfuDeadlines deadlines, ImageLoader load = load_dfu_file);

}  // namespace zento::dfu
