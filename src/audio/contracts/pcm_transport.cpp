/*
 * Prints PcmTransportStatus; the names must keep the enum's declaration order.
 */
#include "audio/contracts/pcm_transport.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(PcmTransportStatus, "connected", "disconnected", "failed")

}  // namespace zorva::audio
