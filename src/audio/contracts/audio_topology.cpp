/*
 * Prints the topology enumerations; defaultChanged is 1 as a signal but 2 as a kind, so each list
 * keeps its own order.
 */
#include "audio/contracts/audio_topology.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(AudioTopologySignal, "devicesChanged", "defaultChanged", "routeChanged")
ZORVA_AUDIO_ENUM_TEXT(AudioTopologyKind, "added", "removed", "defaultChanged", "routeChanged")
ZORVA_AUDIO_ENUM_TEXT(AudioRouteChangeCause, "connected", "external")

}  // namespace zorva::audio
