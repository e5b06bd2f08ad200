#include "python/message_parser.h"

#include "python/bind/entry.h"
#include "python/enums.h"

namespace zento::python {

namespace {

proto::MessageParser construct(std::string device_id, bind::EnumArg<MSG_TYPE> msg_type) {
  // Every MsgType member's number is a proto::MsgType value.
  return proto::MessageParser(std::move(device_id), static_cast<proto::MsgType>(msg_type.number));
}

// Parse errors are logged by the parser and never raised.
void receive_data(bind::Mut<proto::MessageParser> self, std::vector<std::uint8_t> data) { self->receive_data(data); }

constexpr bind::Param CONSTRUCTOR_PARAMS[] = {{"device_id"}, {"msg_type"}};
constexpr bind::Signature CONSTRUCTOR{"MessageParser", "__new__", bind::CallKind::Constructor, CONSTRUCTOR_PARAMS};

constexpr bind::Param RECEIVE_DATA_PARAMS[] = {{"data"}};
constexpr bind::Signature RECEIVE_DATA{"MessageParser", "receive_data", bind::CallKind::Method, RECEIVE_DATA_PARAMS};

constexpr bind::FunctionDecl METHODS[] = {bind::def<RECEIVE_DATA, &receive_data>()};

}  // namespace

constinit const bind::ClassDecl MESSAGE_PARSER{
    .name = "MessageParser",
    .module = bind::kModuleName,
    .layout = bind::layout_of<proto::MessageParser>(),
    .constructor = &CONSTRUCTOR,
    .construct = bind::constructor<CONSTRUCTOR, &construct>(),
    .methods = METHODS,
};

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<proto::MessageParser>() {
  return MESSAGE_PARSER;
}
}  // namespace zento::python::bind
