// The binding's wrappers over the two native handles, and the recognizer interface that the
// local recognizer holds.
//
// NativeAsr and NativeVad are worker-owned: each is used by the one thread that loaded it, one
// call at a time. Their text operations make no Value, so they run on a worker thread; the
// *Event operations and the decode functions make Values and run on the loop thread only.
//
// Invariants:
// (1) Every input handed to the library (model path, prefix, language, the PCM copy, the error
//     slot) is allocated for one call and freed before the operation returns, on every path. The
//     PCM copy and the error slot are zero-filled, so the slot reads null unless the library
//     wrote into it.
// (2) Every text the library returns and every error text it stores is copied into a
//     std::string and then released through zorva_asr_free_string, exactly once.
// (3) A handle is destroyed exactly once, by dispose() (or when its wrapper goes away).
// (4) A failed call leaves the wrapper usable: its buffers are freed, its error text released,
//     the handle still open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/audio/native_api.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio {

// Owns one library handle and destroys it once, through the library's destroy export. Move-only;
// a moved-from or reset owner holds nothing.
template <class H>
class NativeHandle {
 public:
  NativeHandle() = default;
  NativeHandle(H* handle, void (*destroy)(H*)) : handle_(handle), destroy_(destroy) {}
  NativeHandle(NativeHandle&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)), destroy_(o.destroy_) {}
  NativeHandle& operator=(NativeHandle&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, nullptr);
      destroy_ = o.destroy_;
    }
    return *this;
  }
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;
  ~NativeHandle() { reset(); }

  H* get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr) destroy_(std::exchange(handle_, nullptr));
  }

 private:
  H* handle_ = nullptr;
  void (*destroy_)(H*) = nullptr;
};

// A streaming recognizer over a whisper.cpp model. Move-only.
class NativeAsr {
 public:
  // Binds the library at `library_file` and creates a recognizer for `model_path`. Throws
  // zorva::Error: the loader's text; "Failed to load the whisper.cpp runtime. <library text>";
  // "whisper.cpp returned a null runtime handle.".
  static NativeAsr load(const std::string& model_path, const std::string& library_file);
  // The same at library_path(). Loop thread only.
  static NativeAsr load(const std::string& model_path);

  // Moving leaves a wrapper that holds nothing and counts as disposed; destroying disposes.
  NativeAsr(NativeAsr&&) noexcept = default;
  NativeAsr& operator=(NativeAsr&&) noexcept = default;

  // REQUIRES (all but stopStream and dispose): not disposed, else "Native ASR has already been
  // disposed.". An empty language is passed as the empty text, never as null.
  void startStream(const std::string& segment_prefix, const std::string& language);
  // The library's event text for 16-bit PCM bytes; "" when it has nothing to report. Empty or
  // odd-length PCM throws zorva::ArgumentError "Audio must be non-empty PCM16 bytes." without a
  // library call.
  std::string acceptAudio(std::span<const std::uint8_t> pcm);
  // The final event text of the utterance under way; "" when there is none.
  std::string flush();
  // Silently ignored once disposed.
  void stopStream();
  void dispose() { handle_.reset(); }
  bool is_disposed() const { return handle_.get() == nullptr; }

  // Loop thread only: acceptAudio and flush decoded by decode_event.
  Value acceptAudioEvent(std::span<const std::uint8_t> pcm);
  Value flushEvent();

  // If `*slot` holds a library error text: copies it, releases it, nulls the slot and throws
  // zorva::Error "<prefix> <text>".
  static void throwIfError_(const NativeApi& api, char** slot, const char* prefix);

 private:
  NativeAsr(NativeHandle<ZorvaAsrRuntime> handle, const NativeApi& api) : handle_(std::move(handle)), api_(api) {}
  ZorvaAsrRuntime* ensureOpen_() const;

  NativeHandle<ZorvaAsrRuntime> handle_;  // null once disposed
  NativeApi api_;
};

// The Silero voice-activity detector used for wake-up detection. Move-only.
class NativeVad {
 public:
  // Throws zorva::Error: the loader's text; "Failed to load the Silero wake VAD. <library text>";
  // "Silero VAD returned a null runtime handle.".
  static NativeVad load(const std::string& model_path, const std::string& library_file);
  static NativeVad load(const std::string& model_path);  // loop thread only

  NativeVad(NativeVad&&) noexcept = default;
  NativeVad& operator=(NativeVad&&) noexcept = default;

  // The detector's event text for 16-bit PCM bytes. REQUIRES: not disposed, else "Silero wake
  // VAD has already been disposed."; PCM as NativeAsr::acceptAudio.
  std::string acceptAudio(std::span<const std::uint8_t> pcm);
  // Silently ignored once disposed.
  void reset();
  void dispose() { handle_.reset(); }
  bool is_disposed() const { return handle_.get() == nullptr; }

  // Loop thread only: acceptAudio decoded by decode_vad_event.
  Value acceptAudioEvent(std::span<const std::uint8_t> pcm);

 private:
  NativeVad(NativeHandle<ZorvaVadRuntime> handle, const NativeApi& api) : handle_(std::move(handle)), api_(api) {}
  ZorvaVadRuntime* ensureOpen_() const;

  NativeHandle<ZorvaVadRuntime> handle_;  // null once disposed
  NativeApi api_;
};

// Loop thread only. A recognizer's event text as an event map (text keys): nil for the empty
// text; zorva::Error `non_object_message` for JSON that is not an object; zorva::ParseError for
// text that is not JSON (or longer than the JSON reader's limit).
Value decode_event(std::string_view text, std::string_view non_object_message);
// A detector's event text as an event map: the empty text is no JSON and fails like any other;
// JSON that is not an object throws zorva::TypeError "Silero wake VAD returned a non-object
// event.".
Value decode_vad_event(std::string_view text);

// The recognizer as the local recognizer sees it, whatever runs it. Loop thread only; every
// operation completes on the loop.
class NativeAsrRuntime {
 public:
  virtual ~NativeAsrRuntime() = default;

  // Begins a stream; `language` is a code or the empty text for none.
  virtual async::Future<void> startStream(std::string segment_prefix, std::string language) = 0;
  // The event map for 16-bit mono 16 kHz PCM bytes, or nil when there is nothing to report.
  virtual async::Future<Value> acceptAudioEvent(std::span<const std::uint8_t> pcm) = 0;
  // The final event map of the utterance under way, or nil.
  virtual async::Future<Value> flushEvent() = 0;
  virtual async::Future<void> stopStream() = 0;
  // Releases the recognizer.
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::app::audio
