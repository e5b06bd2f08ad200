// The Python class MessageParser, which holds one protocol parser. The streaming methods of the
// device clients take it as bind::Mut<proto::MessageParser> and run a copy of it.
#pragma once

#include "proto/msg_parser.h"
#include "python/bind/class.h"

namespace zento::python {

extern const bind::ClassDecl kMessageParser;

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<proto::MessageParser>();
}  // namespace zento::python::bind
