// Listens for the announcements of network manikins (UDP port 55555, any
// address) for 4500 ms and collects one record per manikin heard.
#pragma once

#include <set>

#include "core/NetworkedManikinInfo.h"

// Inserts what it hears into set (which it does not empty) and returns
// whether the set holds a record afterwards. The caller holds the lock
// that guards the set for the whole call.
bool ListenForNetworkedManikins(std::set<NetworkedManikinInfo>& set);
