// Loading a firmware image from a file.
#pragma once

#include "core/result.h"
#include "core/task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zento::dfu {

// An image is read once per update and shared by the update's tasks without copying.
using DfuImage = std::shared_ptr<const std::vector<std::uint8_t>>;

// An image must hold more than this many bytes.
inline constexpr std::size_t kMinImageBytes = 1024;

// Reads the whole file into memory, once. The file is opened without waiting (a FIFO or a device
// node would block a plain open) and must be a regular file of at most 0xFFFFFFFF bytes, since
// the start command carries the size in 32 bits: a larger one is refused before it is read. The
// minimum size applies to the bytes actually read, so a file that shrinks while it is read is
// refused rather than sent short.
// Errors: "Failed to open file: {}", "Not a regular file", "File size is too large",
// "File size is too small", or the text of a failed read.
Result<DfuImage, std::string> load_dfu_file(const std::string& path);

// How an update gets its image: load_dfu_file, or what a test puts in its place.
using ImageLoader = std::function<Result<DfuImage, std::string>(const std::string& path)>;

// Loads on the blocking pool, so that a large image holds up no runtime thread. A task aborted
// while the file is read ends when the read is done (operation_aborted), with the image dropped:
// an update whose caller stopped waiting never starts.
core::Task<Result<DfuImage, std::string>> load_dfu_file_in_background(std::string path,
                                                                      ImageLoader load = load_dfu_file);

// Whether the file's metadata can be read; a path with a NUL character names nothing.
bool dfu_file_exists(const std::string& path);

}  // namespace zento::dfu
