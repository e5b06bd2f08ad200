// Which BlueZ the mirror shows: the unique name that owns org.bluez, followed through its owner
// changes. BlueZ leaving the bus (bluetoothd stopped or restarting) empties the mirror and answers
// every call still waiting on it; an owner that appears has its objects read and is believed from
// then on.
#pragma once

#include "core/unique_function.h"
#include "link/ble/bluez/object_mirror.h"

#include <systemd/sd-bus.h>

namespace zento::link::ble::bluez {

// Starts following org.bluez's owner and reads the objects of the one there now. The bus thread's
// first job.
void follow_bluez(sd_bus* bus, Mirror& mirror);

// BlueZ is gone with the connection to the bus: the mirror is emptied. On the bus thread.
void lose_bluez(Mirror& mirror);

// Calls `done` once the mirror shows the BlueZ that owns org.bluez now, if one does, with every
// object it announced so far: a round trip to BlueZ when the mirror has it, else to the bus daemon,
// after which every owner change it announced before has been handled (an owner the mirror still
// lacks then is adopted). On the bus thread.
void confirm_bluez(sd_bus* bus, Mirror& mirror, core::UniqueFunction<void()> done);

}  // namespace zento::link::ble::bluez
