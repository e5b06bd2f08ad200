/*
 * Exposes proto::MessageParser to Python as the class MessageParser. The constructor builds one
 * parser from a device id and a MsgType member, and receive_data passes a byte buffer to the
 * parser it holds. The class_of specialisation lets the binding layer match proto::MessageParser
 * arguments to this class.
 */
#include "python/message_parser.h"

#include "python/bind/entry.h"
#include "python/enums.h"

namespace zento::python {

namespace {

// The enum argument arrives already checked as a member of kMsgType, so only its number is carried
// over, cast to the protocol's own enum.
proto::MessageParser construct(std::string device_id, bind::EnumArg<kMsgType> msg_type) {
  // Every MsgType member's number is a proto::MsgType value.
  return proto::MessageParser(std::move(device_id), static_cast<proto::MsgType>(msg_type.number));
}

// Parse errors are logged by the parser and never raised.
void receive_data(bind::Mut<proto::MessageParser> self, std::vector<std::uint8_t> data) { self->receive_data(data); }

// Python may pass these by keyword under these names, or by position in this order.
constexpr bind::Param kConstructorParams[] = {{"device_id"}, {"msg_type"}};
constexpr bind::Signature kConstructor{"MessageParser", "__new__", bind::CallKind::Constructor, kConstructorParams};

constexpr bind::Param kReceiveDataParams[] = {{"data"}};
constexpr bind::Signature kReceiveData{"MessageParser", "receive_data", bind::CallKind::Method, kReceiveDataParams};

constexpr bind::FunctionDecl kMethods[] = {bind::def<kReceiveData, &receive_data>()};

}  // namespace

// The instance's storage is a proto::MessageParser itself. receive_data takes it as bind::Mut, so
// each call changes the one parser the object holds.
constinit const bind::ClassDecl kMessageParser{
    .name = "MessageParser",
    .module = bind::kModuleName,
    .layout = bind::layout_of<proto::MessageParser>(),
    .constructor = &kConstructor,
    .construct = bind::constructor<kConstructor, &construct, bind::InForkedChild::Works>(),
    .methods = kMethods,
};

}  // namespace zento::python

namespace zento::python::bind {
// Any bound function that names proto::MessageParser as a parameter or result resolves to this
// ClassDecl through this specialisation.
template <>
const ClassDecl& class_of<proto::MessageParser>() {
  return kMessageParser;
}
}  // namespace zento::python::bind
