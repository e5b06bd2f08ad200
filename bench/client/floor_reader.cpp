// The floor the module's streaming cost is measured against: the least a native reader does to
// deliver the same result. One thread, one epoll set over every headset's socket, one recv per
// readiness; each frame's CRC is checked and its protobuf walked by hand, and each EEG sample is
// decoded to microvolts straight into its headset's batch. A full batch takes the interpreter lock
// once and makes one call with the same dict of lists as the module's EEG callback; an IMU row
// takes it once and makes one call with a list of one row, as the module's IMU callback gets with
// an IMU buffer length of 1. Built by stream_bench.py with the system compiler; never shipped.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The six bytes that open every frame; handle_frames finds each frame start by searching for them.
constexpr std::uint8_t kPrefix[] = {'T', 'L', 'V', 'N', 0x02, 0x0b};
// Header layout used here: the prefix, a little-endian body length at bytes 6 and 7, and the
// destination at byte 9; the body follows, then two CRC bytes.
constexpr std::size_t kHeaderLen = 11;
constexpr std::size_t kAppModule = 2;  // the destination of every frame the host takes
// One sample's payload: four blocks of 27 bytes, each holding three leading bytes and then eight
// 24-bit channel words (3 + 8 × 3 = 27).
constexpr std::size_t kAfeLen = 108;
constexpr std::size_t kChannels = 32;

// ---- CRC-16/MODBUS, slicing by eight ----

struct CrcTables {
  // t[0] is the byte-at-a-time table; t[k] carries an entry through k more zero bytes, so crc16
  // can fold eight input bytes per step.
  std::uint16_t t[8][256];
  CrcTables() {
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t c = static_cast<std::uint16_t>(i);
      // Eight bitwise steps: shift right, and XOR with 0xA001 when the bit shifted out was set.
      for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i) {
        t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
      }
    }
  }
};
const CrcTables kCrc;

// Starts from 0xFFFF with no final XOR; the result is compared with the little-endian CRC at the
// frame's end.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t c = 0xFFFF;
  for (; n >= 8; n -= 8, p += 8) {
    // Only the first two bytes meet the running CRC, its low and high bytes; a 16-bit CRC has
    // shifted out of the other six, so they index their tables directly.
    c = static_cast<std::uint16_t>(kCrc.t[7][(p[0] ^ c) & 0xFF] ^ kCrc.t[6][(p[1] ^ (c >> 8)) & 0xFF] ^
                                   kCrc.t[5][p[2]] ^ kCrc.t[4][p[3]] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^
                                   kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]]);
  }
  for (; n > 0; --n, ++p) c = static_cast<std::uint16_t>((c >> 8) ^ kCrc.t[0][(c ^ *p) & 0xFF]);
  return c;
}

// ---- protobuf walk ----

struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;
  std::uint64_t value = 0;  // varint or fixed32
  const std::uint8_t* bytes = nullptr;  // length-delimited
  std::size_t size = 0;
};

// Base-128 little-endian: each byte adds its low seven bits and its high bit says more follow;
// e.g., 0x96 0x01 gives 0x16 | 1 << 7 = 150. p moves past the bytes read.
bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
  out = 0;
  // Fails when the bytes run out, or when ten bytes pass (shift reaching 64) without a last byte.
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const std::uint8_t b = *p++;
    out |= std::uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The next field of a message, or false at its end or at malformed bytes.
bool next_field(const std::uint8_t*& p, const std::uint8_t* end, Field& f) {
  std::uint64_t key;
  if (p >= end || !varint(p, end, key)) return false;
  // The key is number << 3 | wire type; e.g., 0x1A is field 3, length-delimited.
  f.number = static_cast<std::uint32_t>(key >> 3);
  f.wire = key & 7;
  switch (f.wire) {
    case 0: return varint(p, end, f.value);
    case 1: if (end - p < 8) return false; p += 8; return true;
    case 5: if (end - p < 4) return false; { std::uint32_t v; std::memcpy(&v, p, 4); f.value = v; } p += 4; return true;
    case 2: {
      std::uint64_t n;
      // The declared length must fit in what remains, so bytes and size never reach past end.
      if (!varint(p, end, n) || n > static_cast<std::uint64_t>(end - p)) return false;
      f.bytes = p;
      f.size = n;
      p += n;
      return true;
    }
    // Wire types 3 and 4, and any other value, end the walk as malformed.
    default: return false;
  }
}

// The length-delimited field `number` of a message, if present.
bool submessage(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t number, const std::uint8_t*& sub,
                std::size_t& size) {
  Field f;
  bool found = false;
  // Walks the whole message, so a later occurrence replaces an earlier one; a malformed field ends
  // the walk and keeps what was found before it.
  while (next_field(p, end, f)) {
    if (f.number == number && f.wire == 2) {
      sub = f.bytes;
      size = f.size;
      found = true;
    }
  }
  return found;
}

double gain_factor(std::uint64_t index) {
  static constexpr double kFactors[] = {6, 1, 2, 4, 6, 8, 12, 24};
  // Indexes outside the table fall back to 6; e.g., index 7 gives 24.
  return index < 8 ? kFactors[index] : 6;
}

// ---- the reader ----

struct Headset {
  int fd;
  // Holds bytes only when a frame is split across recvs; empty otherwise.
  std::vector<std::uint8_t> buffer;  // bytes of a frame still to complete
  // seqs, times and values grow together: one sequence number and one receive time per row, and
  // kChannels values per row.
  std::vector<std::uint32_t> seqs;
  std::vector<double> times;
  std::vector<float> values;
};

struct Reader {
  std::vector<Headset> headsets;
  PyObject* on_batch;
  PyObject* on_imu;
  std::size_t batch_len;
  int epoll_fd = -1;
  // An eventfd in the same epoll set; a write to it ends run.
  int stop_fd = -1;
  std::thread thread;
};

// At most one reader: start refuses while this is set, and stop clears it.
Reader* READER = nullptr;

// Returns a new reference; PyList_SET_ITEM takes the float references. Needs the GIL.
PyObject* float_list(const float* v, std::size_t n) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list, i, PyFloat_FromDouble(v[i]));
  return list;
}

// Takes the caller's reference to arg; a callback exception is printed and cleared, so the reader
// thread carries on. Needs the GIL.
void call(PyObject* callable, PyObject* arg) {
  PyObject* result = PyObject_CallOneArg(callable, arg);
  if (result == nullptr) PyErr_Print();
  Py_XDECREF(result);
  Py_DECREF(arg);
}

void publish_batch(Reader& r, Headset& h) {
  // One message adds up to four rows, so more than batch_len may be held; only the first n are
  // published; e.g., with 250 and 252 held, two rows wait for the next batch.
  const std::size_t n = r.batch_len;
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* seqs = PyList_New(static_cast<Py_ssize_t>(n));
  PyObject* times = PyList_New(static_cast<Py_ssize_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    PyList_SET_ITEM(seqs, i, PyLong_FromUnsignedLong(h.seqs[i]));
    PyList_SET_ITEM(times, i, PyFloat_FromDouble(h.times[i]));
  }
  PyObject* dict = PyDict_New();
  PyObject* items[] = {seqs, times, float_list(h.values.data(), n * kChannels), PyLong_FromSize_t(n),
                       PyLong_FromSize_t(kChannels)};
  const char* keys[] = {"sequence_numbers", "lsl_timestamps", "channels", "rows", "cols"};
  for (int k = 0; k < 5; ++k) {
    // The dict takes its own reference, so the local one is released at once.
    PyDict_SetItemString(dict, keys[k], items[k]);
    Py_DECREF(items[k]);
  }
  call(r.on_batch, dict);
  // The vectors are used only by the reader thread, so they are trimmed after the GIL is released.
  PyGILState_Release(gil);
  h.seqs.erase(h.seqs.begin(), h.seqs.begin() + n);
  h.times.erase(h.times.begin(), h.times.begin() + n);
  h.values.erase(h.values.begin(), h.values.begin() + n * kChannels);
}

void decode_sample(Headset& h, const std::uint8_t* p, const std::uint8_t* end, double scale, double now) {
  Field f;
  std::uint32_t seq = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  while (next_field(p, end, f)) {
    if (f.number == 1 && f.wire == 0) seq = static_cast<std::uint32_t>(f.value);
    if (f.number == 2 && f.wire == 2) data = f.bytes, size = f.size;
  }
  // A payload of any other length drops the whole sample, seq and time included, keeping the three
  // vectors aligned.
  if (size != kAfeLen) return;
  h.seqs.push_back(seq);
  h.times.push_back(now);
  for (std::size_t chip = 0; chip < 4; ++chip) {
    // Skips the block's three leading bytes to its first channel word.
    const std::uint8_t* w = data + chip * 27 + 3;
    for (std::size_t ch = 0; ch < 8; ++ch, w += 3) {
      // A big-endian 24-bit two's complement word is placed in the top of 32 bits and shifted
      // right by 8 to sign-extend; e.g., FF FF FE gives 0xFFFFFE00, then -2.
      const std::int32_t raw = static_cast<std::int32_t>((std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) |
                                                         (std::uint32_t{w[2]} << 8)) >> 8;
      h.values.push_back(static_cast<float>(raw * scale));
    }
  }
}

void handle_eeg_data(Reader& r, Headset& h, const std::uint8_t* p, const std::uint8_t* end, double now) {
  // The gain and lead-off fields may follow the samples: read them first.
  Field f;
  std::uint64_t gain = 0, chip = 0;
  // A separate cursor q leaves p at the start for the decoding pass.
  for (const std::uint8_t* q = p; next_field(q, end, f);) {
    if (f.number == 7 && f.wire == 0) gain = f.value;
    if (f.number == 5 && f.wire == 0) chip = f.value;
  }
  // Messages with a nonzero field 5 add no rows.
  if (chip != 0) return;
  // Microvolts per count, 9 / factor / 2^24 × 1e6; with gain 0 the factor is 6, giving 1.5e6 /
  // 16777216 ≈ 0.0894.
  const double scale = (9.0 / gain_factor(gain)) * 0x1p-24 * 1e6;
  while (next_field(p, end, f)) {
    if (f.number >= 1 && f.number <= 4 && f.wire == 2) decode_sample(h, f.bytes, f.bytes + f.size, scale, now);
  }
  // Checked once per message, so the message that reaches batch_len triggers the publish.
  if (h.seqs.size() >= r.batch_len) publish_batch(r, h);
}

void handle_imu_data(Reader& r, const std::uint8_t* p, const std::uint8_t* end) {
  float row[10];
  std::size_t n = 1;
  Field f;
  std::uint32_t stamp = 0;
  std::array<const std::uint8_t*, 3> vec{};
  std::array<std::size_t, 3> vec_size{};
  while (next_field(p, end, f)) {
    if (f.number == 1 && f.wire == 0) stamp = static_cast<std::uint32_t>(f.value);
    // Fields 2 to 4 are three sub-messages kept by position; a repeat keeps the last one.
    if (f.number >= 2 && f.number <= 4 && f.wire == 2) vec[f.number - 2] = f.bytes, vec_size[f.number - 2] = f.size;
  }
  row[0] = static_cast<float>(stamp);
  for (std::size_t k = 0; k < 3; ++k) {
    // An absent vector adds no slots, so a row holds 1 + 3 floats per present vector, from 1 to
    // 10.
    if (vec[k] == nullptr) continue;
    float xyz[3] = {0, 0, 0};
    for (const std::uint8_t* q = vec[k]; next_field(q, vec[k] + vec_size[k], f);) {
      // Each fixed32 component 2 to 4 is copied bit for bit into a float; absent components stay
      // 0.
      if (f.number >= 2 && f.number <= 4 && f.wire == 5) {
        const auto bits = static_cast<std::uint32_t>(f.value);
        std::memcpy(&xyz[f.number - 2], &bits, 4);
      }
    }
    for (float v : xyz) row[n++] = v;
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* rows = PyList_New(1);
  PyList_SET_ITEM(rows, 0, float_list(row, n));
  call(r.on_imu, rows);
  PyGILState_Release(gil);
}

void handle_body(Reader& r, Headset& h, const std::uint8_t* p, const std::uint8_t* end, double now) {
  const std::uint8_t* sub;
  std::size_t size;
  // Both paths are tried, so a body carrying both gets both handled.
  if (submessage(p, end, 3, sub, size)) {  // MainApp.eeg
    const std::uint8_t* data;
    std::size_t data_size;
    if (submessage(sub, sub + size, 2, data, data_size)) handle_eeg_data(r, h, data, data + data_size, now);
  }
  if (submessage(p, end, 4, sub, size)) {  // MainApp.imu
    const std::uint8_t* data;
    std::size_t data_size;
    if (submessage(sub, sub + size, 2, data, data_size)) handle_imu_data(r, data, data + data_size);
  }
}

// Handles every whole frame in `bytes`; returns how many bytes were consumed.
std::size_t handle_frames(Reader& r, Headset& h, const std::uint8_t* bytes, std::size_t n, double now) {
  std::size_t at = 0;
  for (;;) {
    const std::uint8_t* start = static_cast<const std::uint8_t*>(memmem(bytes + at, n - at, kPrefix, sizeof kPrefix));
    // With no prefix left, all but the last five bytes count as consumed, since a prefix may
    // straddle recvs; e.g., n = 100 and at = 0 return 95. The result is never below at.
    if (start == nullptr) return n >= sizeof kPrefix ? std::max(at, n - sizeof kPrefix + 1) : at;
    const std::size_t s = static_cast<std::size_t>(start - bytes);
    // An incomplete header, body or CRC returns s, so the kept tail starts at this prefix.
    if (s + kHeaderLen > n) return s;
    const std::size_t end = s + kHeaderLen + (bytes[s + 6] | std::size_t{bytes[s + 7]} << 8);
    if (end + 2 > n) return s;
    // The CRC covers header and body; on a mismatch the search resumes just past this prefix, so a
    // prefix lying inside a bad frame is still tried.
    if (crc16(bytes + s, end - s) != (bytes[end] | bytes[end + 1] << 8)) {
      at = s + sizeof kPrefix;
      continue;
    }
    if (bytes[s + 9] == kAppModule) handle_body(r, h, bytes + s + kHeaderLen, bytes + end, now);
    at = end + 2;
  }
}

double monotonic_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void read_from(Reader& r, Headset& h, std::uint8_t* chunk, std::size_t capacity) {
  const ssize_t got = recv(h.fd, chunk, capacity, 0);
  if (got <= 0) return;
  // Read once per recv; every row decoded from this chunk gets the same time.
  const double now = monotonic_seconds();
  // Most recvs parse straight out of chunk and copy only an unfinished tail.
  if (h.buffer.empty()) {  // frames parsed where they lie; only a partial frame is kept
    const std::size_t used = handle_frames(r, h, chunk, static_cast<std::size_t>(got), now);
    h.buffer.assign(chunk + used, chunk + got);
  } else {
    h.buffer.insert(h.buffer.end(), chunk, chunk + got);
    const std::size_t used = handle_frames(r, h, h.buffer.data(), h.buffer.size(), now);
    h.buffer.erase(h.buffer.begin(), h.buffer.begin() + used);
  }
}

void run(Reader* r) {
  // One buffer serves every headset, because each recv's frames are parsed before the next recv.
  std::vector<std::uint8_t> chunk(81920);
  epoll_event events[16];
  for (;;) {
    const int ready = epoll_wait(r->epoll_fd, events, 16, -1);
    for (int i = 0; i < ready; ++i) {
      // The stop tag is all ones; any other tag is an index into headsets, which must not change
      // after the thread starts.
      if (events[i].data.u64 == ~std::uint64_t{0}) return;  // stopped
      read_from(*r, r->headsets[events[i].data.u64], chunk.data(), chunk.size());
    }
  }
}

// start(fds, on_batch, on_imu, batch_len): reads the connected sockets on a thread of its own.
PyObject* start(PyObject*, PyObject* args) {
  PyObject* fds;
  PyObject* on_batch;
  PyObject* on_imu;
  Py_ssize_t batch_len;
  if (!PyArg_ParseTuple(args, "OOOn", &fds, &on_batch, &on_imu, &batch_len)) return nullptr;
  if (READER != nullptr) return PyErr_Format(PyExc_RuntimeError, "already reading");
  // The callbacks are held by new references until stop.
  auto* r = new Reader{{}, Py_NewRef(on_batch), Py_NewRef(on_imu), static_cast<std::size_t>(batch_len)};
  r->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  r->stop_fd = eventfd(0, EFD_CLOEXEC);
  epoll_event stop_event{EPOLLIN, {.u64 = ~std::uint64_t{0}}};
  epoll_ctl(r->epoll_fd, EPOLL_CTL_ADD, r->stop_fd, &stop_event);
  for (Py_ssize_t i = 0; i < PyList_Size(fds); ++i) {
    const int fd = static_cast<int>(PyLong_AsLong(PyList_GetItem(fds, i)));
    Headset& h = r->headsets.emplace_back(Headset{fd, {}, {}, {}, {}});
    // Four spare rows: one message can add four rows past the threshold without a reallocation.
    h.seqs.reserve(r->batch_len + 4);
    h.times.reserve(r->batch_len + 4);
    h.values.reserve((r->batch_len + 4) * kChannels);
    epoll_event event{EPOLLIN, {.u64 = static_cast<std::uint64_t>(i)}};
    epoll_ctl(r->epoll_fd, EPOLL_CTL_ADD, fd, &event);
  }
  // Set before the thread starts; run reaches Python only through PyGILState_Ensure.
  READER = r;
  r->thread = std::thread(run, r);
  Py_RETURN_NONE;
}

PyObject* stop(PyObject*, PyObject*) {
  Reader* r = READER;
  if (r == nullptr) Py_RETURN_NONE;
  // Adding 1 to the eventfd makes it readable and wakes run on its tag.
  const std::uint64_t one = 1;
  (void)!write(r->stop_fd, &one, sizeof one);
  // The GIL is released while joining, since the reader thread may be waiting for it inside a
  // callback; holding it would leave both threads waiting.
  Py_BEGIN_ALLOW_THREADS
  r->thread.join();
  Py_END_ALLOW_THREADS
  close(r->epoll_fd);
  close(r->stop_fd);
  Py_DECREF(r->on_batch);
  Py_DECREF(r->on_imu);
  delete r;
  READER = nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    {"start", start, METH_VARARGS, "start(fds, on_batch, on_imu, batch_len)"},
    {"stop", stop, METH_NOARGS, "stop()"},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1: the module keeps no per-module state; the reader lives in READER.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "floor_reader", nullptr, -1, kMethods};

}  // namespace

PyMODINIT_FUNC PyInit_floor_reader() { return PyModule_Create(&kModule); }
