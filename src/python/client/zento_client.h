// The Python class ZentoClient, which drives one headset over TCP. The class table is in
// zento_client_class.cpp; the method bodies live by concern (client_methods.h for the connection
// methods it shares with PyTcpClient, acquisition_methods.h for streaming and acquisition).
#pragma once

#include "python/bind/class.h"
#include "client/client_handle.h"

namespace zento::python {

struct ZentoClient {
  client::ClientHandle handle;
};

extern const bind::ClassDecl kZentoClient;

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<ZentoClient>();
}  // namespace zento::python::bind
