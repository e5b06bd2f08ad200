/*
 * Reads a firmware image file into one shared, unchangeable buffer. The file is opened, checked on
 * the open descriptor for type and size, then read whole, and the minimum size is judged on what
 * was actually read. The background loader runs any loader on the blocking pool and throws the
 * result away if its task was cancelled meanwhile. The existence check only reads metadata.
 */
#include "client/firmware_update/dfu_image.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace zento::dfu {

namespace {

// The one upper bound, checked against the size fstat gives before reading and again as the bytes
// come in.
constexpr std::uint64_t kMaxImageBytes = 0xFFFFFFFF;

std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads into one buffer of the size the file had when it was opened, so that the image is held
// once; a file that grew meanwhile is read on to its end.
Result<void, std::string> read_all(int fd, std::vector<std::uint8_t>& out, std::size_t expected) {
  // Reads straight into `out` until it holds `expected` bytes, then through the scratch buffer,
  // appending. For example, with 2048 expected and 100 bytes added since the open, the reads fill
  // 2048, a further read appends 100, and the next read returns 0.
  out.resize(expected);
  std::size_t filled = 0;
  std::array<std::uint8_t, std::size_t{64} * 1024> more{};
  for (;;) {
    const bool into_out = filled < out.size();
    const ssize_t n = into_out ? ::read(fd, out.data() + filled, out.size() - filled) : ::read(fd, more.data(), more.size());
    if (n < 0) {
      // A read broken by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return Err{errno_text()};
    }
    if (n == 0) break;
    if (!into_out) out.insert(out.end(), more.begin(), more.begin() + n);
    filled += static_cast<std::size_t>(n);
    // Checked after every read, so a file that keeps growing is given up once it passes the bound.
    if (filled > kMaxImageBytes) return Err{std::string("File size is too large")};
  }
  // A file that shrank leaves a shorter buffer, and load_dfu_file's minimum then judges it.
  out.resize(filled);
  return {};
}

}  // namespace

Result<DfuImage, std::string> load_dfu_file(const std::string& path) {
  ZLOG_INFO(log::targets::kDfuModel, "load_dfu_file, file_path: {}", path);
  // A path with a NUL byte would be cut short by c_str(), so it is not opened at all and the
  // descriptor stays -1.
  Fd file{path.find('\0') == std::string::npos ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1};
  if (file.fd < 0) {
    const std::string text = path.find('\0') == std::string::npos ? errno_text() : "file name contains a NUL byte";
    ZLOG_ERROR(log::targets::kDfuModel, "Error opening ota file: {}", text);
    return Err{fmt::format("Failed to open file: {}", text)};
  }
  struct stat info {};
  // Checked on the open descriptor, so the type and size are those of the file that is then read.
  if (::fstat(file.fd, &info) != 0) return Err{errno_text()};
  if (!S_ISREG(info.st_mode)) {
    ZLOG_ERROR(log::targets::kDfuModel, "Error opening ota file: {}", "Not a regular file");
    return Err{std::string("Not a regular file")};
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  ZLOG_INFO(log::targets::kDfuModel, "load_dfu_file, file_size: {}", size);
  // Refused before any buffer is allocated.
  if (size > kMaxImageBytes) return Err{std::string("File size is too large")};

  std::vector<std::uint8_t> bytes;
  if (auto read = read_all(file.fd, bytes, size); !read) return Err{std::move(read).error()};
  // Exactly kMinImageBytes is refused: 1024 bytes fails, 1025 passes.
  if (bytes.size() <= kMinImageBytes) {
    ZLOG_ERROR(log::targets::kDfuModel, "Error reading ota file, file_size: {}", bytes.size());
    return Err{std::string("File size is too small")};
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

core::Task<Result<DfuImage, std::string>> load_dfu_file_in_background(std::string path, ImageLoader load) {
  auto loaded = co_await core::spawn_blocking([path = std::move(path), load = std::move(load)] { return load(path); });
  // A caller that stopped waiting meanwhile has its task aborted: it ends here, before it sends
  // anything.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
  // The outer result is the blocking task's own outcome; its failure's message becomes the error,
  // while the loader's result passes through as it is.
  if (!loaded) co_return Err{loaded.error().message};
  co_return std::move(*loaded);
}

bool dfu_file_exists(const std::string& path) {
  // stat() would see only the part before the NUL, so such a path is answered false without
  // asking.
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace zento::dfu
