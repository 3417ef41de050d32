/*
 * Supplies the printed names of the input runtime's enumerations.
 */
#include "audio/contracts/audio_input_runtime.h"

namespace zorva::audio {

// Names are found by position: skipped is 1 and picks the second, so keep the enum's order.
ZORVA_AUDIO_ENUM_TEXT(PcmSinkResult, "accepted", "skipped", "rejected")
ZORVA_AUDIO_ENUM_TEXT(ListeningReadiness, "off", "requestingPermission", "resolvingRoute", "validatingFormat",
                      "startingCapture", "connectingTransport", "awaitingFirstPcm", "awaitingBackend", "active",
                      "recovering", "endpointLost", "stopping", "failed")

}  // namespace zorva::audio
