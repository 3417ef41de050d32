/*
 * Asks for microphone permission through a recorder made just for the question, and recognises a
 * browser's refusal from the error text. The factory slot starts with a function that throws, so
 * asking through it fails until a capture service is installed.
 */
#include "audio/audio_input_permission.h"

#include "audio/contracts/audio_error.h"
#include "core/error.h"

namespace zorva::audio {

namespace {

std::shared_ptr<Recorder> noCaptureService() { throw Error("No audio capture service is installed."); }

}  // namespace

Slot<RecorderFactory>& permissionRecorderFactorySlot() {
  static Slot<RecorderFactory> slot(noCaptureService);
  return slot;
}

Slot<std::shared_ptr<AudioLifecycleSource>>& captureServerLifecycleSlot() {
  static Slot<std::shared_ptr<AudioLifecycleSource>> slot(nullptr);
  return slot;
}

async::Task<bool> requestMicrophonePermission(RecorderFactory makeRecorder) {
  std::shared_ptr<Recorder> recorder = makeRecorder();
  bool granted = false;
  // A coroutine cannot co_await inside a catch handler, so the failure is held here until the
  // recorder is disposed, then rethrown.
  std::exception_ptr failure;
  try {
    granted = co_await recorder->hasPermission();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await recorder->dispose();
  if (failure) std::rethrow_exception(failure);
  co_return granted;
}

async::Task<bool> microphonePermissionGranted(RecorderFactory makeRecorder) {
  co_return co_await requestMicrophonePermission(std::move(makeRecorder));
}

bool browserMicrophoneAccessDenied(const std::exception_ptr& error) {
  if (!error) return false;
  std::string text = errorText(error);
  // Either text is enough, and the match is case-sensitive.
  return text.find("NotAllowedError") != std::string::npos || text.find("Permission denied") != std::string::npos;
}

}  // namespace zorva::audio
