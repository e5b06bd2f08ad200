// The test module _zento_client_kit: one raw-chunk channel that the tests open, feed and close,
// and PyTcpStream objects subscribed to it. It carries its own copy of the binding kernel.
#include "core/broadcast.h"
#include "core/lazy.h"
#include "python/bind/entry.h"
#include "python/bind/exit_hook.h"
#include "python/bind/log_bridge.h"
#include "python/bind/module.h"
#include "python/client/py_tcp_stream.h"

#include <mutex>
#include <optional>

namespace zento::client_kit {

namespace {

namespace bind = python::bind;
using bind::CallKind;
using bind::Param;
using bind::PyResult;
using bind::Signature;
using python::PyTcpStream;

using Chunk = std::vector<std::uint8_t>;

// The sending end of the channel; dropping it closes the channel.
struct Channel {
  // Every function below takes this lock before it reads or changes sender.
  std::mutex mutex;
  // Empty while no channel is open; emplacing over an open channel drops the old sender and so
  // closes that channel.
  std::optional<core::BroadcastSender<Chunk>> sender;
};
constinit const core::Lazy<Channel> CHANNEL{[] { return new Channel(); }};

void open_channel(std::uint32_t capacity) {
  std::lock_guard lock(CHANNEL->mutex);
  // Only the sender half is kept; the receiver made with it is discarded at once, so streams come
  // only from subscribe().
  CHANNEL->sender.emplace(core::broadcast_channel<Chunk>(capacity).first);
}

PyResult<bind::Object> subscribe() {
  std::lock_guard lock(CHANNEL->mutex);
  // Raised before any open_channel call or after close_channel.
  if (!CHANNEL->sender) return Err{bind::PyError::runtime_error("no channel is open")};
  // Each call makes a new subscriber and wraps it in a new PyTcpStream object.
  return bind::new_instance(python::kPyTcpStream, PyTcpStream(CHANNEL->sender->subscribe()));
}

// Returns the number of streams the chunk reached.
std::uint64_t publish(std::vector<std::uint8_t> chunk) {
  std::lock_guard lock(CHANNEL->mutex);
  // With no channel open the chunk is dropped and 0 is returned.
  return CHANNEL->sender ? CHANNEL->sender->send(std::move(chunk)) : 0;
}

void close_channel() {
  std::lock_guard lock(CHANNEL->mutex);
  CHANNEL->sender.reset();
}

constexpr Param kCapacity[] = {{"capacity", "int"}};
constexpr Param kChunk[] = {{"chunk", "typing.Sequence[int]"}};
// An empty first field marks a module-level function rather than a class member.
constexpr Signature kOpenChannel{"", "open_channel", CallKind::Function, kCapacity, "None"};
constexpr Signature kSubscribe{"", "subscribe", CallKind::Function, {}, "PyTcpStream"};
constexpr Signature kPublish{"", "publish", CallKind::Function, kChunk, "int"};
constexpr Signature kCloseChannel{"", "close_channel", CallKind::Function, {}, "None"};

constinit const bind::FunctionDecl kOpenChannelFn = bind::def<kOpenChannel, &open_channel>();
constinit const bind::FunctionDecl kSubscribeFn = bind::def<kSubscribe, &subscribe>();
constinit const bind::FunctionDecl kPublishFn = bind::def<kPublish, &publish>();
constinit const bind::FunctionDecl kCloseChannelFn = bind::def<kCloseChannel, &close_channel>();

// The PyTcpStream class is registered together with the four functions.
constexpr bind::ModuleItem kItems[] = {python::kPyTcpStream, kOpenChannelFn, kSubscribeFn, kPublishFn,
                                      kCloseChannelFn};

int exec_module(PyObject* module) {
  bind::GilScope scope;
  return bind::guard<int>(-1, [&] {
    if (auto installed = bind::install_log_bridge(); !installed) throw bind::Panic(installed.error());
    auto registered = bind::register_items(module, kItems);
    // The exit hook is registered only once every item has registered.
    if (registered) registered = bind::register_exit_hook();
    if (registered) return 0;
    // The error is restored before -1 is returned, since Python expects an exception set when an
    // exec slot fails.
    std::move(registered).error().restore();
    return -1;
  });
}

// Python calls exec_module on the new module object; the zero entry ends the slot list.
PyModuleDef_Slot SLOTS[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
// A size of 0 gives the module no per-module state.
PyModuleDef DEF = {PyModuleDef_HEAD_INIT, "_zento_client_kit", "", 0, nullptr, SLOTS, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace zento::client_kit

// Only returns the definition; the registration work happens in exec_module.
PyMODINIT_FUNC PyInit__zento_client_kit() { return PyModuleDef_Init(&zento::client_kit::DEF); }
