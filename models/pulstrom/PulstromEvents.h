// Event codes of the bridge library's event queue (psb_getEvent) and the
// names the driver's trace lines print for them. They look like record ids
// but are a numbering of their own: several of them (1122, 1145, 1146, 1150)
// are ids of unrelated records, so they never mix with core/RecordIds.h.
#pragma once

#include <cstdint>

namespace Pulstrom1ComDefs {
enum Event : int32_t {
  QX_VENT = 1027,                     // one breath; value: its volume in ml
  QX_BATTERY = 1032,                  // the simulator answers a poll
  QX_VERSION = 1036,                  // the bridge object's type text is (again) valid
  QX_PING = 1037,                     // the simulator answers a ping
  QX_DISCONNECTED = 1058,             // the library lost its simulator
  QX_COMPRESSION_DEPTH = 1119,        // value: a depth the simulator computed
  QX_BATTERY_STATE = 1120,            // value: 0, 1 or 2 mean the supply is fine
  QX_COMPRESSION_UP_DEPTH = 1121,     // value: a release depth
  QX_COMPRESSION_POSITION = 1122,     // value: the chest position, 600 at rest
  QX_NEWMANIKINTYPE = 1127,           // the simulator now plays another model
  QX_LINK_HW_VERSION = 1139,          // the simulator's hardware version
  QX_CONNECTED = 1145,                // the library reached its simulator
  QX_NO_EVENT = 1146,                 // nothing is pending
  QX_PULSTROMCOM_PARSE_ERROR = 1150,  // the library could not read a line
};
}  // namespace Pulstrom1ComDefs
