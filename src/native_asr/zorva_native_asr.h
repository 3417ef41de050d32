/*
 * The native speech library: a streaming recognizer over a whisper.cpp model
 * and a Silero voice-activity detector, behind a C ABI.
 *
 * Conventions shared by every function:
 *  (1) Texts are NUL-terminated UTF-8, borrowed for the duration of the call.
 *  (2) PCM is little-endian signed 16-bit mono at 16000 Hz; the count is in
 *      bytes and must be positive and even. The library copies what it uses.
 *  (3) `error_out` may be NULL. On failure the library stores a fresh error
 *      text in `*error_out` (when not NULL) and returns NULL or 0; on success
 *      it never touches the cell. Callers set the cell to NULL beforehand.
 *  (4) Every returned text and every stored error text belongs to the caller,
 *      who releases it with zorva_asr_free_string.
 *  (5) A handle is used by one thread at a time; different handles may be used
 *      from different threads at once. The library starts no threads of its
 *      own; a decode uses whisper's worker threads only for its duration.
 */
#ifndef ZORVA_NATIVE_ASR_H
#define ZORVA_NATIVE_ASR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZORVA_NATIVE_ASR_BUILD)
#define ZORVA_ASR_EXPORT __attribute__((visibility("default")))
#else
#define ZORVA_ASR_EXPORT
#endif

typedef struct ZorvaAsrRuntime ZorvaAsrRuntime;
typedef struct ZorvaVadRuntime ZorvaVadRuntime;

/* Streaming recognizer. The Silero model "ggml-silero-v6.2.0.bin" must lie in
 * the folder of the speech model. */
ZORVA_ASR_EXPORT ZorvaAsrRuntime* zorva_asr_create(const char* model_path, char** error_out);
ZORVA_ASR_EXPORT void zorva_asr_destroy(ZorvaAsrRuntime* runtime);

/* 1 when started, 0 on failure. NULL prefix or language count as empty. */
ZORVA_ASR_EXPORT int32_t zorva_asr_start_stream_with_language(ZorvaAsrRuntime* runtime, const char* segment_prefix,
                                                              const char* language, char** error_out);
ZORVA_ASR_EXPORT int32_t zorva_asr_start_stream(ZorvaAsrRuntime* runtime, const char* segment_prefix, char** error_out);

/* A JSON event, the empty text when there is nothing to report, NULL on failure. */
ZORVA_ASR_EXPORT char* zorva_asr_accept_audio(ZorvaAsrRuntime* runtime, const uint8_t* pcm, int32_t byte_count,
                                              char** error_out);
/* A final JSON event, the empty text without utterance audio, NULL on failure. */
ZORVA_ASR_EXPORT char* zorva_asr_flush(ZorvaAsrRuntime* runtime, char** error_out);
ZORVA_ASR_EXPORT void zorva_asr_stop_stream(ZorvaAsrRuntime* runtime);

ZORVA_ASR_EXPORT void zorva_asr_free_string(char* text);

/* Voice-activity detector for wake-up detection. */
ZORVA_ASR_EXPORT ZorvaVadRuntime* zorva_vad_create(const char* model_path, char** error_out);
/* One JSON "wake-diagnostic" event on every successful call, NULL on failure. */
ZORVA_ASR_EXPORT char* zorva_vad_accept_audio(ZorvaVadRuntime* runtime, const uint8_t* pcm, int32_t byte_count,
                                              char** error_out);
ZORVA_ASR_EXPORT void zorva_vad_reset(ZorvaVadRuntime* runtime);
ZORVA_ASR_EXPORT void zorva_vad_destroy(ZorvaVadRuntime* runtime);

#ifdef __cplusplus
}
#endif

#endif /* ZORVA_NATIVE_ASR_H */
