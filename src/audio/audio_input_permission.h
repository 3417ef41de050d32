// Microphone permission, asked of the capture service. On this platform nothing prompts: the
// answer is "granted" unless the sound server refused this client (an unreachable server counts
// as granted, and the capture start then fails with the server's own error text). Loop thread
// only.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "audio/contracts/audio_lifecycle.h"
#include "audio/input/recorder.h"
#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::audio {

// Makes a fresh recorder of the capture service, used for one question and disposed.
using RecorderFactory = std::function<std::shared_ptr<Recorder>()>;

// The capture service's recorders. Start-up installs the real one; by default there is no
// capture service and every question fails with a clear error.
Slot<RecorderFactory>& permissionRecorderFactorySlot();

// The capture service's sound server going away and coming back, as lifecycle events of the
// input role; none by default (nothing then tells a capture that its server is back).
Slot<std::shared_ptr<AudioLifecycleSource>>& captureServerLifecycleSlot();

// Asks a fresh recorder whether the microphone may be used (requesting it where a platform
// prompts), disposes the recorder — also when asking failed, whose failure then goes on — and
// answers.
async::Task<bool> requestMicrophonePermission(RecorderFactory makeRecorder = permissionRecorderFactorySlot().get());
// The same question: asking is requesting here.
async::Task<bool> microphonePermissionGranted(RecorderFactory makeRecorder = permissionRecorderFactorySlot().get());

// Whether `error`'s text says the platform refused microphone access ("NotAllowedError",
// "Permission denied").
bool browserMicrophoneAccessDenied(const std::exception_ptr& error);

}  // namespace zorva::audio
