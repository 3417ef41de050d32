// The create exports over a chosen engine: the exported functions use the
// whisper engine; tests hand in a scripted one and then drive the handle
// through the ordinary exports.
#pragma once

#include "native_asr/engine.h"
#include "native_asr/zorva_native_asr.h"

namespace zorva_asr {

ZorvaAsrRuntime* create_asr_runtime(const char* model_path, char** error_out, Engine& engine);
ZorvaVadRuntime* create_vad_runtime(const char* model_path, char** error_out, Engine& engine);

}  // namespace zorva_asr
