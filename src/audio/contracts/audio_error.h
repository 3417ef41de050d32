// The audio layer's errors. Pure; any thread.
//
// AudioDeviceError is the one expected failure of the layer: a hyphenated code and a sentence
// ("microphone-permission-denied", "Microphone permission was denied."), delivered through
// futures and stream errors. StateError is the broken contract of using an object after its
// dispose; its text names the class ("RecordInputEngine has been disposed."). LocalAudioFailure
// says that a sound could not be played because of this device, not because of the sound: the
// output would not start (no sound server) or the audio cache could not store the file (a full
// disk). Playing the same sound again can work once the device is well again.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "core/error.h"

namespace zorva::audio {

// Intentionally copyable.
class AudioDeviceError : public std::exception {
 public:
  AudioDeviceError(std::string code, std::string message);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // "AudioDeviceError(<code>): <message>".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string code_;
  std::string message_;
  std::string text_;
};

class StateError : public Error {
 public:
  using Error::Error;
};

class LocalAudioFailure : public Error {
 public:
  enum class Part { output, cache };
  LocalAudioFailure(Part part, const std::string& message) : Error(message), part_(part) {}
  Part part() const { return part_; }

 private:
  Part part_;
};

// A capture's stream ended because its sound server went away (not its microphone): the
// capture is interrupted until the server is back.
class SoundServerLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The LocalAudioFailure inside `e`, or nullptr when `e` holds another error (or none).
const LocalAudioFailure* asLocalAudioFailure(const std::exception_ptr& e);

// The AudioDeviceError inside `e`, or nullptr when `e` holds another error (or none).
const AudioDeviceError* asAudioDeviceError(const std::exception_ptr& e);

// The text of any error: what() for a std::exception, a fixed sentence otherwise.
std::string errorText(const std::exception_ptr& e);

}  // namespace zorva::audio
