/*
 * Tests that parse_introspection reads a D-Bus introspection document into the object's interface
 * names and its child node names. The two samples below use two different layouts for the object's
 * own top node. That node adds its interfaces but never shows up among the children, whether it
 * has no name or is named by its path.
 */
#include "link/ble/bluez/object_fetch.h"

#include <gtest/gtest.h>

namespace zento::link::ble::bluez {
namespace {

using Strings = std::vector<std::string>;

// As BlueZ's gdbus writes it: the object's own node has no name, children are empty nodes.
constexpr const char* kBluezAdapter = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node><interface name="org.freedesktop.DBus.Introspectable"><method name="Introspect"><arg name="xml" type="s" direction="out"/>
</method></interface><interface name="org.bluez.Adapter1"><property name="Address" type="s" access="read"></property>
</interface><node name="dev_02_00_5E_10_EE_01"/><node name="dev_02_00_5E_10_EE_02"/></node>)";

// As dbus-python writes it: the object's own node is named by its path.
constexpr const char* kDbusPythonRoot = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node name="/">
  <interface name='org.freedesktop.DBus.ObjectManager'>
    <method name="GetManagedObjects"/>
  </interface>
  <node name="org" />
</node>
)";

TEST(Introspection, GivesTheObjectsInterfacesAndChildren_NotTheObjectItself) {
  Introspection adapter = parse_introspection(kBluezAdapter);
  // The Introspectable interface is kept too, in document order.
  EXPECT_EQ(adapter.interfaces, (Strings{"org.freedesktop.DBus.Introspectable", "org.bluez.Adapter1"}));
  EXPECT_EQ(adapter.children, (Strings{"dev_02_00_5E_10_EE_01", "dev_02_00_5E_10_EE_02"}));
  Introspection root = parse_introspection(kDbusPythonRoot);
  // This interface name is in single quotes, so both XML quote styles must be read.
  EXPECT_EQ(root.interfaces, (Strings{"org.freedesktop.DBus.ObjectManager"}));
  EXPECT_EQ(root.children, (Strings{"org"}));
}

TEST(Introspection, LeavesOutChildNamesThatAreNoPathElement) {
  Introspection object = parse_introspection(
      R"(<node><node name="ok_1"/><node name="a/b"/><node name=""/><node name="../x"/><node/><nodes name="no"/></node>)");
  EXPECT_EQ(object.children, (Strings{"ok_1"}));
  EXPECT_TRUE(object.interfaces.empty());
}

}  // namespace
}  // namespace zento::link::ble::bluez
