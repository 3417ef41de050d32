/*
 * Composes the device error's text and inspects exception pointers by rethrowing them and catching
 * by type, as std::exception_ptr gives no direct access to its object. Null is answered first,
 * because rethrowing a null pointer is undefined.
 */
#include "audio/contracts/audio_error.h"

namespace zorva::audio {

// The text reads the members, not the moved-from parameters, so code_ and message_ must stay
// declared before text_.
AudioDeviceError::AudioDeviceError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)), text_("AudioDeviceError(" + code_ + "): " + message_) {}

const AudioDeviceError* asAudioDeviceError(const std::exception_ptr& e) {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const AudioDeviceError& error) {
    // The exception object lives as long as `e`, which the caller holds.
    return &error;
  } catch (...) {
    return nullptr;
  }
}

const LocalAudioFailure* asLocalAudioFailure(const std::exception_ptr& e) {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const LocalAudioFailure& error) {
    return &error;
  } catch (...) {
    return nullptr;
  }
}

std::string errorText(const std::exception_ptr& e) {
  if (!e) return "no error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace zorva::audio
