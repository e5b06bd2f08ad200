// The Python class PyTcpStream: an asynchronous iterator over the raw chunks a TCP client
// receives. No operation of the module creates one and Python cannot instantiate it.
#pragma once

#include "core/async_mutex.h"
#include "core/broadcast.h"
#include "python/bind/class.h"

#include <cstdint>
#include <vector>

namespace zento::python {

// The receiver type of a TcpClient's raw-chunk channel (link::ChunkReceiver), named without the
// link library so that a stream can be built over any such channel.
using RawChunkReceiver = core::BroadcastReceiver<std::vector<std::uint8_t>>;

struct PyTcpStream {
  // The stream lock: pending __anext__ awaitables share the receiver and take their turns.
  core::AsyncMutex<RawChunkReceiver> receiver;
};

extern const bind::ClassDecl PY_TCP_STREAM;

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<PyTcpStream>();
}  // namespace zento::python::bind
