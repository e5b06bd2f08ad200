/*
 * Registers PyTcpClient as a Python class whose constructor and four methods are the shared
 * client_methods templates instantiated for PyTcpClient, with their parameter lists shared too.
 * Each Signature gives the class name, method name and call kind; bind::def pairs it with its
 * function, and PY_TCP_CLIENT gathers layout, constructor and METHODS into the ClassDecl that
 * class_of<PyTcpClient> returns.
 */
#include "python/zento/py_tcp_client.h"

#include "python/bind/entry.h"
#include "python/message_parser.h"
#include "python/zento/client_methods.h"
#include "python/zento/py_tcp_stream.h"

#include <type_traits>

namespace zento::python {

// A PyTcpStream wraps a receiver of the client's raw-chunk channel.
static_assert(std::is_same_v<RawChunkReceiver, link::ChunkReceiver>);

namespace {

using bind::CallKind;
using bind::Signature;

// The same name goes into every Signature and the ClassDecl, so that methods and class agree in
// errors and in the stub.
constexpr char kClass[] = "PyTcpClient";

using client_methods::CONSTRUCTOR_PARAMS;
using client_methods::SEND_COMMAND_PARAMS;
using client_methods::START_DATA_STREAM_PARAMS;

constexpr Signature CONSTRUCTOR{kClass, "__new__", CallKind::Constructor, CONSTRUCTOR_PARAMS};
constexpr Signature START_DATA_STREAM{kClass, "start_data_stream", CallKind::Method, START_DATA_STREAM_PARAMS};
constexpr Signature SEND_COMMAND{kClass, "send_command", CallKind::Method, SEND_COMMAND_PARAMS};
// Both disconnect methods take no parameters; their sixth field is the docstring the stub writes
// as the method's body.
constexpr Signature DISCONNECT_TCP{
    kClass, "disconnect_tcp", CallKind::Method, {}, {},
    "Disconnect TCP connection and abort background read/parse tasks.\n\n"
    "This is important for graceful shutdown to avoid native crashes during\n"
    "interpreter teardown when background callbacks might still run."};
constexpr Signature DISCONNECT_TCP_BLOCKING{
    kClass, "disconnect_tcp_blocking", CallKind::Method, {}, {},
    "Blocking disconnect. Does NOT require a running Python asyncio event loop.\n\n"
    "Use this in Qt shutdown paths where \"no running event loop\" can occur,\n"
    "to ensure background tasks are aborted before interpreter teardown."};

constexpr bind::FunctionDecl METHODS[] = {
    bind::def<START_DATA_STREAM, &client_methods::start_data_stream<PyTcpClient>>(),
    bind::def<SEND_COMMAND, &client_methods::send_command<PyTcpClient>>(),
    bind::def<DISCONNECT_TCP, &client_methods::disconnect_tcp<PyTcpClient>>(),
    bind::def<DISCONNECT_TCP_BLOCKING, &client_methods::disconnect_tcp_blocking<PyTcpClient>>(),
};

}  // namespace

// layout_of sizes the Python object to hold a PyTcpClient; the declaration has no properties and
// no slots.
constinit const bind::ClassDecl PY_TCP_CLIENT{
    .name = kClass,
    .module = bind::kModuleName,
    .layout = bind::layout_of<PyTcpClient>(),
    .constructor = &CONSTRUCTOR,
    .construct = bind::constructor<CONSTRUCTOR, &client_methods::construct<PyTcpClient>>(),
    .methods = METHODS,
};

}  // namespace zento::python

namespace zento::python::bind {
// Conversions of PyTcpClient arguments look up their class declaration here.
template <>
const ClassDecl& class_of<PyTcpClient>() {
  return PY_TCP_CLIENT;
}
}  // namespace zento::python::bind
