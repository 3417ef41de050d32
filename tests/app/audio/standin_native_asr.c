/* A stand-in for the speech library, for the binding's and the worker's tests: the library's
 * exports with scripted results, plus standin_* controls that the tests look up in the same
 * handle. Built once with every export and once (STANDIN_WITHOUT_START_STREAM) without
 * zorva_asr_start_stream.
 *
 * Every text handed out (results and error texts) is recorded until it is released, so a test
 * sees a text freed twice, or never. A create can be held until the test releases it. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct Handle {
  int kind; /* 1 recognizer, 2 detector */
  int alive;
  struct Handle* next; /* every handle made, newest first */
} Handle;

/* Handles are kept for the life of the process; this list keeps them reachable. */
static Handle* handles = NULL;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;

/* Script, under `lock`. */
static char* next_text; /* what text-returning calls return; NULL when `null_text` */
static int null_text;
static char* next_error; /* stored in the error slot of every failing-capable call */
static int32_t next_status = 1;
static int hold_creates;
static int create_gate; /* creates pass while this is set */

/* Records, under `lock`. */
enum { kMaxOut = 4096 };
static char* handed_out[kMaxOut];
static int handed_out_count;
static char last_prefix[256];
static char last_language[256];
static int language_was_null;
static int32_t last_byte_count;
static uint32_t last_checksum;

static atomic_int creates, destroys, bad_destroys, bad_frees, library_calls, waiting_creates;

static char* copy_of(const char* text) {
  size_t n = strlen(text);
  char* out = malloc(n + 1);
  memcpy(out, text, n + 1);
  return out;
}

/* A fresh text, recorded as handed out. Called with `lock` held. */
static char* hand_out(const char* text) {
  char* out = copy_of(text);
  if (handed_out_count < kMaxOut) handed_out[handed_out_count++] = out;
  return out;
}

static void set_error(char** error_out) {
  if (next_error != NULL && error_out != NULL) *error_out = hand_out(next_error);
}

static char* scripted_text(char** error_out) {
  pthread_mutex_lock(&lock);
  atomic_fetch_add(&library_calls, 1);
  set_error(error_out);
  char* out = null_text ? NULL : hand_out(next_text != NULL ? next_text : "{\"type\":\"standin\"}");
  pthread_mutex_unlock(&lock);
  return out;
}

static void* create(int kind, const char* path, char** error_out) {
  pthread_mutex_lock(&lock);
  if (hold_creates) {
    atomic_fetch_add(&waiting_creates, 1);
    while (!create_gate) pthread_cond_wait(&released, &lock);
    atomic_fetch_sub(&waiting_creates, 1);
  }
  atomic_fetch_add(&creates, 1);
  void* result = NULL;
  if (strstr(path, "missing") != NULL) {
    if (error_out != NULL) *error_out = hand_out("no such model");
  } else if (strstr(path, "null") == NULL) {
    Handle* h = malloc(sizeof *h);
    h->kind = kind;
    h->alive = 1;
    h->next = handles;
    handles = h;
    result = h;
  }
  pthread_mutex_unlock(&lock);
  return result;
}

static void destroy(void* runtime) {
  if (runtime == NULL) return;
  Handle* h = runtime;
  /* Handles are never freed, so a second destroy is seen rather than undefined. */
  if (!h->alive) {
    atomic_fetch_add(&bad_destroys, 1);
    return;
  }
  h->alive = 0;
  atomic_fetch_add(&destroys, 1);
}

static void record_audio(const uint8_t* pcm, int32_t byte_count) {
  uint32_t sum = 0;
  for (int32_t i = 0; pcm != NULL && i < byte_count; ++i) sum = sum * 31u + pcm[i];
  last_byte_count = byte_count;
  last_checksum = sum;
}

/* --- The library's exports. ------------------------------------------------------------------- */

EXPORT void* zorva_asr_create(const char* path, char** error_out) { return create(1, path, error_out); }
EXPORT void* zorva_vad_create(const char* path, char** error_out) { return create(2, path, error_out); }
EXPORT void zorva_asr_destroy(void* runtime) { destroy(runtime); }
EXPORT void zorva_vad_destroy(void* runtime) { destroy(runtime); }

static int32_t start(const char* prefix, const char* language, char** error_out) {
  pthread_mutex_lock(&lock);
  atomic_fetch_add(&library_calls, 1);
  strncpy(last_prefix, prefix != NULL ? prefix : "(null)", sizeof last_prefix - 1);
  language_was_null = language == NULL;
  strncpy(last_language, language != NULL ? language : "", sizeof last_language - 1);
  set_error(error_out);
  const int32_t status = next_status;
  pthread_mutex_unlock(&lock);
  return status;
}

#ifndef STANDIN_WITHOUT_START_STREAM
EXPORT int32_t zorva_asr_start_stream(void* runtime, const char* prefix, char** error_out) {
  (void)runtime;
  return start(prefix, NULL, error_out);
}
#endif

EXPORT int32_t zorva_asr_start_stream_with_language(void* runtime, const char* prefix, const char* language,
                                                    char** error_out) {
  (void)runtime;
  return start(prefix, language, error_out);
}

EXPORT char* zorva_asr_accept_audio(void* runtime, const uint8_t* pcm, int32_t byte_count, char** error_out) {
  (void)runtime;
  pthread_mutex_lock(&lock);
  record_audio(pcm, byte_count);
  pthread_mutex_unlock(&lock);
  return scripted_text(error_out);
}

EXPORT char* zorva_asr_flush(void* runtime, char** error_out) {
  (void)runtime;
  return scripted_text(error_out);
}

EXPORT void zorva_asr_stop_stream(void* runtime) {
  (void)runtime;
  atomic_fetch_add(&library_calls, 1);
}

EXPORT char* zorva_vad_accept_audio(void* runtime, const uint8_t* pcm, int32_t byte_count, char** error_out) {
  return zorva_asr_accept_audio(runtime, pcm, byte_count, error_out);
}

EXPORT void zorva_vad_reset(void* runtime) {
  (void)runtime;
  atomic_fetch_add(&library_calls, 1);
}

EXPORT void zorva_asr_free_string(char* text) {
  if (text == NULL) return;
  pthread_mutex_lock(&lock);
  int found = 0;
  for (int i = 0; i < handed_out_count; ++i) {
    if (handed_out[i] == text) {
      handed_out[i] = handed_out[--handed_out_count];
      found = 1;
      break;
    }
  }
  pthread_mutex_unlock(&lock);
  if (found) {
    free(text);
  } else {
    atomic_fetch_add(&bad_frees, 1);
  }
}

/* --- Controls. -------------------------------------------------------------------------------- */

/* Scripts every later call: `text` is what text-returning calls return (NULL returns NULL),
 * `error` what they and the start store in the error slot (NULL stores nothing), `status`
 * what the start returns. */
EXPORT void standin_script(const char* text, const char* error, int32_t status) {
  pthread_mutex_lock(&lock);
  free(next_text);
  free(next_error);
  next_text = text != NULL ? copy_of(text) : NULL;
  null_text = text == NULL;
  next_error = error != NULL ? copy_of(error) : NULL;
  next_status = status;
  pthread_mutex_unlock(&lock);
}

/* Clears the script (default texts, no error, status 1), the records and the counters. */
EXPORT void standin_reset(void) {
  standin_script("{\"type\":\"standin\"}", NULL, 1);
  pthread_mutex_lock(&lock);
  hold_creates = 0;
  create_gate = 0;
  last_prefix[0] = last_language[0] = 0;
  language_was_null = 0;
  last_byte_count = 0;
  last_checksum = 0;
  pthread_mutex_unlock(&lock);
  atomic_store(&creates, 0);
  atomic_store(&destroys, 0);
  atomic_store(&bad_destroys, 0);
  atomic_store(&bad_frees, 0);
  atomic_store(&library_calls, 0);
}

/* Creates wait until standin_release_creates(). */
EXPORT void standin_hold_creates(void) {
  pthread_mutex_lock(&lock);
  hold_creates = 1;
  create_gate = 0;
  pthread_mutex_unlock(&lock);
}

EXPORT void standin_release_creates(void) {
  pthread_mutex_lock(&lock);
  create_gate = 1;
  pthread_cond_broadcast(&released);
  pthread_mutex_unlock(&lock);
}

EXPORT int standin_creates(void) { return atomic_load(&creates); }
EXPORT int standin_destroys(void) { return atomic_load(&destroys); }
EXPORT int standin_bad_destroys(void) { return atomic_load(&bad_destroys); }
EXPORT int standin_waiting_creates(void) { return atomic_load(&waiting_creates); }
EXPORT int standin_library_calls(void) { return atomic_load(&library_calls); }
EXPORT int standin_bad_frees(void) { return atomic_load(&bad_frees); }

EXPORT int standin_texts_outstanding(void) {
  pthread_mutex_lock(&lock);
  const int n = handed_out_count;
  pthread_mutex_unlock(&lock);
  return n;
}

/* The last start's prefix and language ("(null)" / null flag when they were null). */
EXPORT const char* standin_last_prefix(void) { return last_prefix; }
EXPORT const char* standin_last_language(void) { return last_language; }
EXPORT int standin_language_was_null(void) { return language_was_null; }

/* The byte count and a checksum of the last PCM block the recognizer or detector was given. */
EXPORT int32_t standin_last_byte_count(void) { return last_byte_count; }
EXPORT uint32_t standin_last_checksum(void) { return last_checksum; }
