// whisper.cpp specifics that tests check directly.
#pragma once

#include "native_asr/engine.h"
#include "whisper.h"

namespace zorva_asr {

inline constexpr int kMaxDecodeThreads = 4;

// The decoder's threads: as many as the cores the calling thread may run on, at most
// kMaxDecodeThreads (or ZORVA_DECODE_THREADS when that is a smaller whole number), at least one.
int decode_thread_count();

// Decode parameters for one request. The returned struct points into
// `request`, which must outlive its use.
whisper_full_params full_params_for(const DecodeRequest& request);

}  // namespace zorva_asr
