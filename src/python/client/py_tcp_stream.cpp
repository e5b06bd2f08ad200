#include "python/client/py_tcp_stream.h"

#include "core/log.h"
#include "core/log_format.h"
#include "core/log_targets.h"
#include "python/bind/asyncio_bridge.h"
#include "python/bind/entry.h"

#include <memory>
#include <string_view>

namespace zento::python {

namespace {


// A chunk handed to Python as bytes.
struct ChunkBytes {
  std::vector<std::uint8_t> bytes;
};

}  // namespace

}  // namespace zento::python

namespace zento::python::bind {
template <>
struct ToPy<ChunkBytes> {
  static std::string type_text() { return "bytes"; }
  static PyResult<Object> convert(const ChunkBytes& chunk) {
    return detail::checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(chunk.bytes.data()),
                                                     static_cast<Py_ssize_t>(chunk.bytes.size())));
  }
};
}  // namespace zento::python::bind

namespace zento::python {

namespace {

// One call's place in line. It hands the receiver on to the next call however the call ends: a
// cancelled call, or one whose awaitable never ran, passes it on unused, even before its turn.
class TurnHolder {
 public:
  TurnHolder(PyTcpStream::Turn turn, PyTcpStream::NextTurn next) : turn_(std::move(turn)), next_(std::move(next)) {}
  TurnHolder(const TurnHolder&) = delete;
  TurnHolder& operator=(const TurnHolder&) = delete;
  ~TurnHolder() {
    if (receiver_) (void)next_.send(std::move(*receiver_));
    else if (turn_) core::spawn(pass_on(std::move(*turn_), std::move(next_)));
  }

  // The receiver, once every earlier call is done with it; null if it was lost on the way.
  core::Task<RawChunkReceiver*> wait() {
    auto received = co_await turn_->recv();
    turn_.reset();
    if (!received) co_return nullptr;
    receiver_.emplace(std::move(*received));
    co_return &*receiver_;
  }

 private:
  static core::Task<void> pass_on(PyTcpStream::Turn turn, PyTcpStream::NextTurn next) {
    auto received = co_await turn.recv();
    if (received) (void)next.send(std::move(*received));
  }

  std::optional<PyTcpStream::Turn> turn_;
  PyTcpStream::NextTurn next_;
  std::optional<RawChunkReceiver> receiver_;
};

// An abort while waiting (a cancelled awaitable) leaves the receiver's position untouched.
core::Task<bind::PyResult<ChunkBytes>> next_chunk(std::unique_ptr<TurnHolder> place) {
  auto* receiver = co_await place->wait();
  if (!receiver) co_return Err{bind::PyError::runtime_error("Stream ended unexpectedly")};
  auto chunk = co_await receiver->recv();
  // Closed, or fallen behind (the next call goes on from the oldest chunk still held).
  if (!chunk) co_return Err{bind::PyError::runtime_error("Stream ended unexpectedly")};
  ZLOG_DEBUG(log::targets::kPyTcpClient, "Received data: {}", log::decimal(*chunk));
  co_return ChunkBytes{std::move(*chunk)};
}

PyObject* aiter_slot(PyObject* self) {
  return bind::detail::enter([&]() -> bind::PyResult<bind::Object> {
    auto borrowed = bind::FromPy<bind::Shared<PyTcpStream>>::convert(self);
    if (!borrowed) return Err{std::move(borrowed).error()};
    return bind::Object::borrow(self);
  });
}

PyObject* anext_slot(PyObject* self) {
  return bind::detail::enter([&]() -> bind::PyResult<bind::Object> {
    if (auto usable = bind::refuse_in_forked_child(); !usable) return Err{std::move(usable).error()};
    auto borrowed = bind::FromPy<bind::Mut<PyTcpStream>>::convert(self);
    if (!borrowed) return Err{std::move(borrowed).error()};
    auto [turn, next] = (*borrowed)->take_turn();
    return bind::future_from(next_chunk(std::make_unique<TurnHolder>(std::move(turn), std::move(next))));
  });
}

}  // namespace

PyTcpStream::PyTcpStream(RawChunkReceiver receiver) {
  auto [first, turn] = core::oneshot_channel<RawChunkReceiver>();
  (void)first.send(std::move(receiver));
  last_turn_.emplace(std::move(turn));
}

std::pair<PyTcpStream::Turn, PyTcpStream::NextTurn> PyTcpStream::take_turn() {
  auto [next, after] = core::oneshot_channel<RawChunkReceiver>();
  Turn mine = std::move(*last_turn_);
  last_turn_.emplace(std::move(after));
  return {std::move(mine), std::move(next)};
}

constinit const bind::ClassDecl kPyTcpStream{
    .name = "PyTcpStream",
    .module = bind::kModuleName,
    .layout = bind::layout_of<PyTcpStream>(),
    .aiter = &aiter_slot,
    .anext = &anext_slot,
    .anext_type = "asyncio.Future[builtins.bytes]",
};

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<PyTcpStream>() {
  return kPyTcpStream;
}
}  // namespace zento::python::bind
