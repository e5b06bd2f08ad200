#include "python/zento/py_tcp_stream.h"

#include "core/log.h"
#include "core/log_format.h"
#include "core/log_targets.h"
#include "python/bind/asyncio_bridge.h"
#include "python/bind/entry.h"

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
  static PyResult<Object> convert(const ChunkBytes& chunk) {
    return detail::checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(chunk.bytes.data()),
                                                     static_cast<Py_ssize_t>(chunk.bytes.size())));
  }
};
}  // namespace zento::python::bind

namespace zento::python {

namespace {

// An abort while waiting (a cancelled awaitable) leaves the receiver's position untouched.
core::Task<bind::PyResult<ChunkBytes>> next_chunk(core::AsyncMutex<RawChunkReceiver> receiver) {
  auto locked = co_await receiver.lock();
  auto chunk = co_await locked->recv();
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
    auto borrowed = bind::FromPy<bind::Mut<PyTcpStream>>::convert(self);
    if (!borrowed) return Err{std::move(borrowed).error()};
    auto receiver = (*borrowed)->receiver;
    return bind::future_from(next_chunk(std::move(receiver)));
  });
}

}  // namespace

constinit const bind::ClassDecl PY_TCP_STREAM{
    .name = "PyTcpStream",
    .module = bind::kModuleName,
    .layout = bind::layout_of<PyTcpStream>(),
    .aiter = &aiter_slot,
    .anext = &anext_slot,
};

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<PyTcpStream>() {
  return PY_TCP_STREAM;
}
}  // namespace zento::python::bind
