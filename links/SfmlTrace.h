// SFML reports its failures on sf::err(), the host's stderr by default,
// where nobody sees them in a DLL: they go to the trace sink instead, one
// trace line per line SFML writes. Every user of SFML calls this first.
#pragma once

void RouteSfmlErrorsToTrace();
