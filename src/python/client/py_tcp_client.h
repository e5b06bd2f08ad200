// The Python class PyTcpClient: a device connection without the headset commands. It shares its
// machinery with ZentoClient (client_methods.h).
#pragma once

#include "python/bind/class.h"
#include "client/client_handle.h"

namespace zento::python {

struct PyTcpClient {
  client::ClientHandle handle;
};

extern const bind::ClassDecl kPyTcpClient;

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<PyTcpClient>();
}  // namespace zento::python::bind
