// The Python class PyTcpStream: an asynchronous iterator over the raw chunks a TCP client
// receives. No operation of the module creates one and Python cannot instantiate it.
#pragma once

#include "core/broadcast.h"
#include "core/oneshot.h"
#include "python/bind/class.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zento::python {

// The receiver type of a TcpClient's raw-chunk channel (link::ChunkReceiver), named without the
// link library so that a stream can be built over any such channel.
using RawChunkReceiver = core::BroadcastReceiver<std::vector<std::uint8_t>>;

// Pending __anext__ awaitables take their turns with the receiver in the order of the calls: each
// call takes its place in line at once, receiving the receiver from the call before it (the
// stream's `last_turn`) and handing it on to the next.
class PyTcpStream {
 public:
  using Turn = core::OneshotReceiver<RawChunkReceiver>;
  using NextTurn = core::OneshotSender<RawChunkReceiver>;

  explicit PyTcpStream(RawChunkReceiver receiver);
  PyTcpStream(PyTcpStream&&) noexcept = default;

  // The place in line of a new call: its own turn and where to hand the receiver on.
  std::pair<Turn, NextTurn> take_turn();

 private:
  std::optional<Turn> last_turn_;
};

extern const bind::ClassDecl kPyTcpStream;

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<PyTcpStream>();
}  // namespace zento::python::bind
