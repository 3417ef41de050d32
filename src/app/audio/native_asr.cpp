/*
 * Turns speech-library calls into C++ operations that return owned strings or throw. A load binds
 * the library, creates a handle and moves it with a copy of the function table into the wrapper.
 * Audio then takes one path for both wrappers: open check, private PCM copy, library call, error
 * text, null check, string copy. The order matters, because an error text takes precedence over
 * whatever else the call returned. Decoding JSON into a Value is a separate last step, so the text
 * operations can run on a worker thread while the loop thread decodes.
 */
#include "app/audio/native_asr.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "app/api/json.h"
#include "core/error.h"

namespace zorva::app::audio {

namespace {

constexpr const char* kAsrDisposed = "Native ASR has already been disposed.";
constexpr const char* kVadDisposed = "Silero wake VAD has already been disposed.";

// Memory from calloc has to go back through free; the default deleter of unique_ptr would call
// delete on it.
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A zero-filled native copy of one PCM block, freed when it goes out of scope.
std::unique_ptr<std::uint8_t, FreeDeleter> pcm_copy(std::span<const std::uint8_t> pcm) {
  // Each sample takes two bytes, so an odd length means a cut sample: 640 bytes pass as 320
  // samples, 641 throw.
  if (pcm.empty() || pcm.size() % 2 != 0) throw ArgumentError("Audio must be non-empty PCM16 bytes.");
  // The library takes the length as a signed 32-bit integer. INT32_MAX is odd and already refused
  // above, so the largest accepted block is 2147483646 bytes, the limit the message gives.
  if (pcm.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw ArgumentError("Audio blocks are limited to " + std::to_string(INT32_MAX - 1) + " bytes.");
  }
  std::unique_ptr<std::uint8_t, FreeDeleter> copy(static_cast<std::uint8_t*>(std::calloc(pcm.size(), 1)));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy.get(), pcm.data(), pcm.size());
  return copy;
}

// A zero-filled error slot for one call. A text the library left in it is released with it;
// throwIfError_ normally takes it first.
class ErrorSlot {
 public:
  explicit ErrorSlot(const NativeApi& api) : api_(api), cell_(static_cast<char**>(std::calloc(1, sizeof(char*)))) {
    if (cell_ == nullptr) throw std::bad_alloc();
  }
  ~ErrorSlot() {
    // Runs only when a text is still in the cell; throwIfError_ nulls the cell as it takes the
    // text, which prevents a second release.
    if (*cell_ != nullptr) api_.freeString(*cell_);
    std::free(cell_);
  }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  char** get() const { return cell_; }

 private:
  const NativeApi& api_;
  char** cell_;
};

// A text the library returned, released through the library exactly once.
class LibraryText {
 public:
  LibraryText(const NativeApi& api, char* text) : api_(api), text_(text) {}
  ~LibraryText() {
    if (text_ != nullptr) api_.freeString(text_);
  }
  LibraryText(const LibraryText&) = delete;
  LibraryText& operator=(const LibraryText&) = delete;
  bool is_null() const { return text_ == nullptr; }
  // Needs a non-null text, since building a std::string from null is undefined; callers check
  // is_null() or the slot first. Copying ends at the first zero byte.
  std::string copy() const { return std::string(text_); }

 private:
  const NativeApi& api_;
  char* text_;
};

// Walks the bytes before the offset to find line and column. For offset 3 in "{\n x", the newline
// moves to the next line at column 1 and the space then gives column 2. An offset past the end
// stops at the end of the text, though pos.offset keeps the given value.
TextPosition position_in(std::string_view text, std::size_t offset) {
  TextPosition pos;
  pos.offset = offset;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

zorva::api::json::Parsed parse_event(std::string_view text) {
  zorva::api::json::Parsed parsed = zorva::api::json::parse(text);
  if (!parsed.ok()) throw ParseError("Invalid JSON event: " + parsed.error, position_in(text, parsed.error_offset));
  return parsed;
}

}  // namespace

// The slot is emptied before the message is built, so ownership passes to the local text, whose
// destructor releases it while the exception leaves.
void NativeAsr::throwIfError_(const NativeApi& api, char** slot, const char* prefix) {
  if (*slot == nullptr) return;
  LibraryText text(api, std::exchange(*slot, nullptr));
  throw Error(std::string(prefix) + " " + text.copy());
}

namespace {

// The load of either handle: bind the library, create, then the library's error text, then a
// null handle. A handle returned beside an error text is released, not leaked.
template <class H>
NativeHandle<H> create_handle(const NativeApi& api, H* (*create)(const char*, char**), void (*destroy)(H*),
                              const std::string& model_path, const char* error_prefix, const char* null_message) {
  ErrorSlot slot(api);
  // The handle gets its owner at once, so each later throw destroys it. It stores the destroy
  // pointer itself and does not depend on the api reference afterwards.
  NativeHandle<H> handle(create(model_path.c_str(), slot.get()), destroy);
  if (*slot.get() != nullptr) handle.reset();
  NativeAsr::throwIfError_(api, slot.get(), error_prefix);
  if (handle.get() == nullptr) throw Error(null_message);
  return handle;
}

// One PCM block through either audio export: a native copy, the call, its error text, then a
// null result; the returned text copied and released.
template <class H>
std::string accept_audio(const NativeApi& api, char* (*accept)(H*, const std::uint8_t*, std::int32_t, char**),
                         H* handle, std::span<const std::uint8_t> pcm, const char* error_prefix,
                         const char* null_message) {
  const auto copy = pcm_copy(pcm);
  ErrorSlot slot(api);
  // The result is owned before the error check, so a text returned beside an error is still
  // released. The cast cannot lose bits because pcm_copy has already limited the size.
  const LibraryText text(api, accept(handle, copy.get(), static_cast<std::int32_t>(pcm.size()), slot.get()));
  NativeAsr::throwIfError_(api, slot.get(), error_prefix);
  // Null is a failure, while an empty string is a valid answer and passes through.
  if (text.is_null()) throw Error(null_message);
  return text.copy();
}

}  // namespace

// --- NativeAsr --------------------------------------------------------------------------------

NativeAsr NativeAsr::load(const std::string& model_path, const std::string& library_file) {
  // A local table is enough here, as the wrapper keeps its own copy for later calls.
  const NativeApi api = NativeApi::load(library_file);
  return NativeAsr(
      create_handle(api, api.asrCreate, api.asrDestroy, model_path, "Failed to load the whisper.cpp runtime.",
                    "whisper.cpp returned a null runtime handle."),
      api);
}

// Reads the library path at the time of the call. The worker thread uses the two-argument form
// instead, with a path read on the loop when it was spawned.
NativeAsr NativeAsr::load(const std::string& model_path) { return load(model_path, library_path()); }

// A moved-from wrapper also fails here, since its handle is null too.
ZorvaAsrRuntime* NativeAsr::ensureOpen_() const {
  if (is_disposed()) throw Error(kAsrDisposed);
  return handle_.get();
}

void NativeAsr::startStream(const std::string& segment_prefix, const std::string& language) {
  ZorvaAsrRuntime* handle = ensureOpen_();
  ErrorSlot slot(api_);
  const std::int32_t status =
      api_.asrStartStreamWithLanguage(handle, segment_prefix.c_str(), language.c_str(), slot.get());
  // The library's own text wins over the bare status.
  throwIfError_(api_, slot.get(), "Failed to start the native ASR stream.");
  // Zero means the stream did not start; other values count as success.
  if (status == 0) throw Error("Native ASR stream did not start.");
}

// ensureOpen_ runs while the arguments are evaluated, before pcm_copy, so a disposed recognizer
// reports that even when the PCM is invalid too.
std::string NativeAsr::acceptAudio(std::span<const std::uint8_t> pcm) {
  return accept_audio(api_, api_.asrAcceptAudio, ensureOpen_(), pcm, "Native ASR audio processing failed.",
                      "Native ASR returned a null event.");
}

std::string NativeAsr::flush() {
  ZorvaAsrRuntime* handle = ensureOpen_();
  ErrorSlot slot(api_);
  const LibraryText text(api_, api_.asrFlush(handle, slot.get()));
  throwIfError_(api_, slot.get(), "Native ASR flush failed.");
  if (text.is_null()) throw Error("Native ASR returned a null flush event.");
  return text.copy();
}

// Has no error slot, so a failure inside the library is not reported.
void NativeAsr::stopStream() {
  if (!is_disposed()) api_.asrStopStream(handle_.get());
}

Value NativeAsr::acceptAudioEvent(std::span<const std::uint8_t> pcm) {
  return decode_event(acceptAudio(pcm), "Native ASR returned a non-object event.");
}

Value NativeAsr::flushEvent() { return decode_event(flush(), "Native ASR returned a non-object flush event."); }

// --- NativeVad --------------------------------------------------------------------------------

NativeVad NativeVad::load(const std::string& model_path, const std::string& library_file) {
  const NativeApi api = NativeApi::load(library_file);
  return NativeVad(create_handle(api, api.vadCreate, api.vadDestroy, model_path, "Failed to load the Silero wake VAD.",
                                 "Silero VAD returned a null runtime handle."),
                   api);
}

NativeVad NativeVad::load(const std::string& model_path) { return load(model_path, library_path()); }

ZorvaVadRuntime* NativeVad::ensureOpen_() const {
  if (is_disposed()) throw Error(kVadDisposed);
  return handle_.get();
}

std::string NativeVad::acceptAudio(std::span<const std::uint8_t> pcm) {
  return accept_audio(api_, api_.vadAcceptAudio, ensureOpen_(), pcm, "Silero wake VAD audio processing failed.",
                      "Silero wake VAD returned a null event.");
}

// Resets the detector and keeps the handle open, unlike NativeHandle::reset, which destroys it.
void NativeVad::reset() {
  if (!is_disposed()) api_.vadReset(handle_.get());
}

Value NativeVad::acceptAudioEvent(std::span<const std::uint8_t> pcm) { return decode_vad_event(acceptAudio(pcm)); }

// --- Events -----------------------------------------------------------------------------------

Value decode_event(std::string_view text, std::string_view non_object_message) {
  // Empty text means nothing to report and would not parse as JSON, so it becomes nil before the
  // parser sees it.
  if (text.empty()) return Value();
  zorva::api::json::Parsed parsed = parse_event(text);
  if (!parsed.value.is_map()) throw Error(std::string(non_object_message));
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(parsed.value);
}

// Has no shortcut for empty text; vad_event_of in the worker rejects that case with its own
// message before calling here.
Value decode_vad_event(std::string_view text) {
  zorva::api::json::Parsed parsed = parse_event(text);
  if (!parsed.value.is_map()) throw TypeError("Silero wake VAD returned a non-object event.");
  return std::move(parsed.value);
}

}  // namespace zorva::app::audio
