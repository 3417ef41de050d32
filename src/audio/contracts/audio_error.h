// The audio layer's two errors. Pure; any thread.
//
// AudioDeviceError is the one expected failure of the layer: a hyphenated code and a sentence
// ("microphone-permission-denied", "Microphone permission was denied."), delivered through
// futures and stream errors. StateError is the broken contract of using an object after its
// dispose; its text names the class ("RecordInputEngine has been disposed.").
#pragma once

#include <exception>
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

// The AudioDeviceError inside `e`, or nullptr when `e` holds another error (or none).
const AudioDeviceError* asAudioDeviceError(const std::exception_ptr& e);

// The text of any error: what() for a std::exception, a fixed sentence otherwise.
std::string errorText(const std::exception_ptr& e);

}  // namespace zorva::audio
