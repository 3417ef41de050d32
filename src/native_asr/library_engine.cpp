/*
 * Makes the whisper.cpp engine the one behind the library's exports.
 */
#include "native_asr/engine.h"

namespace zorva_asr {

Engine& library_engine() { return whisper_engine(); }

}  // namespace zorva_asr
