// How many calls wait for a device client's lock. The test kit (_zento_testkit) asks through this
// C entry point, so that a test lets a running call go on only once another has queued behind it,
// instead of sleeping and hoping. It is no part of the Python interface.
#include "python/client/py_tcp_client.h"
#include "python/client/zento_client.h"

#include <cstdint>

namespace {

using namespace zento::python;

template <class T>
std::int64_t waiting_of(const bind::ClassDecl& decl, PyObject* object) {
  if (!bind::check_instance(decl, object)) return -1;
  return static_cast<std::int64_t>(bind::Instance<T>::of(object).value().handle.client.waiting());
}

}  // namespace

// -1 when `client` is neither a ZentoClient nor a PyTcpClient. The caller holds the interpreter lock.
extern "C" __attribute__((visibility("default"))) std::int64_t zento_sdk_client_lock_waiting(PyObject* client) {
  const std::int64_t waiting = waiting_of<ZentoClient>(kZentoClient, client);
  return waiting >= 0 ? waiting : waiting_of<PyTcpClient>(kPyTcpClient, client);
}
