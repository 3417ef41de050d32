// A fixture base for audio-layer tests on fake time: a ManualLoop, and reading a future's result
// or its failure after the loop has settled.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "audio/contracts/audio_error.h"
#include "core/async.h"

namespace zorva::audio::fakes {

class AudioLoopTest : public ::testing::Test {
 protected:
  // The result once the loop is idle. REQUIRES: the future completed by then.
  template <class T>
  T await(async::Future<T> f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  // "code: message" of the AudioDeviceError a future failed with, another error's text,
  // "still pending" or "no failure".
  template <class T>
  std::string failureOf(async::Future<T> f) {
    loop.run_until_idle();
    if (!f.is_ready()) return "still pending";
    if (!f.has_error()) return "no failure";
    try {
      f.get();
    } catch (const AudioDeviceError& e) {
      return e.code() + ": " + e.message();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "an unknown error";
  }

  async::ManualLoop loop;
};

}  // namespace zorva::audio::fakes
