/*
 * Declares the Python class PyTcpClient: its constructor and four methods. Each is a Signature
 * (class, Python name, call kind, parameters, return type text, docstring) bound to a
 * client_methods template instantiated for PyTcpClient. The parameter lists are the ones
 * ZentoClient uses, so the shared methods take the same arguments on both classes; only the
 * docstrings are written here.
 */
#include "python/client/py_tcp_client.h"

#include "python/bind/entry.h"
#include "python/client/client_methods.h"
#include "python/client/py_tcp_stream.h"
#include "python/message_parser.h"
#include "python/type_texts.h"

#include <type_traits>

namespace zento::python {

// A PyTcpStream wraps a receiver of the client's raw-chunk channel.
static_assert(std::is_same_v<RawChunkReceiver, link::ChunkReceiver>);

namespace {

using bind::CallKind;
using bind::Signature;

constexpr char kClass[] = "PyTcpClient";

using client_methods::kConstructorParams;
using client_methods::kSendCommandParams;
using client_methods::kStartDataStreamParams;

constexpr Signature kConstructor{kClass, "__new__", CallKind::Constructor, kConstructorParams};
constexpr Signature kStartDataStream{kClass, "start_data_stream", CallKind::Method, kStartDataStreamParams, type_texts::kFutureOfUnit};
constexpr Signature kSendCommand{kClass, "send_command", CallKind::Method, kSendCommandParams, type_texts::kFutureOfMessageId};
constexpr Signature kDisconnectTcp{
    kClass, "disconnect_tcp", CallKind::Method, {}, type_texts::kFutureOfUnit,
    "Disconnect TCP connection and abort background read/parse tasks.\n\n"
    "This is important for graceful shutdown to avoid native crashes during\n"
    "interpreter teardown when background callbacks might still run."};
// The empty return type text marks a call that returns no future, which is what lets it run where
// disconnect_tcp cannot.
constexpr Signature kDisconnectTcpBlocking{
    kClass, "disconnect_tcp_blocking", CallKind::Method, {}, {},
    "Blocking disconnect. Does NOT require a running Python asyncio event loop.\n\n"
    "Use this in Qt shutdown paths where \"no running event loop\" can occur,\n"
    "to ensure background tasks are aborted before interpreter teardown."};

constexpr bind::FunctionDecl kMethods[] = {
    bind::def<kStartDataStream, &client_methods::start_data_stream<PyTcpClient>>(),
    bind::def<kSendCommand, &client_methods::send_command<PyTcpClient>>(),
    bind::def<kDisconnectTcp, &client_methods::disconnect_tcp<PyTcpClient>>(),
    bind::def<kDisconnectTcpBlocking, &client_methods::disconnect_tcp_blocking<PyTcpClient>>(),
};

}  // namespace

// constinit fixes the declaration at compile time, so it exists before any dynamic initialization
// that registers classes. The constructor is built with InForkedChild::Works, while PyTcpStream's
// __anext__ refuses in a forked child.
constinit const bind::ClassDecl kPyTcpClient{
    .name = kClass,
    .module = bind::kModuleName,
    .layout = bind::layout_of<PyTcpClient>(),
    .constructor = &kConstructor,
    .construct = bind::constructor<kConstructor, &client_methods::construct<PyTcpClient>, bind::InForkedChild::Works>(),
    .methods = kMethods,
};

}  // namespace zento::python

namespace zento::python::bind {
// Maps the C++ type to its class declaration for the binding layer's generic code.
template <>
const ClassDecl& class_of<PyTcpClient>() {
  return kPyTcpClient;
}
}  // namespace zento::python::bind
