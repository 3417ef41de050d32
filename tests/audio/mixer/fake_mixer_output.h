// FakeMixerOutput: a MixerOutput that renders only when the test asks, on the test's thread, and
// fails when told to. Its devices are a fixed list; choosing one is recorded, and so is each
// hold: a held fake does not render, as a corked stream does not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/mixer/mixer_output.h"

namespace zorva::audio::testing {

class FakeMixerOutput final : public mixer::MixerOutput {
 public:
  async::Future<void> open(int sampleRate, Render render) override {
    ++opens;
    if (refuse) return async::Future<void>::failed(std::make_exception_ptr(Error(*refuse)));
    rate = sampleRate;
    render_ = std::move(render);
    rendering_ = true;
    return async::Future<void>::ready();
  }
  void close() override {
    rendering_ = false;
    held = false;
  }
  bool isRendering() const override { return rendering_ && !held; }
  void hold(bool h) override {
    held = h;
    holds.push_back(h);
  }
  async::Stream<std::string> failures() const override { return failures_.stream(); }

  async::Future<std::vector<PlaybackDevice>> devices() override {
    return async::Future<std::vector<PlaybackDevice>>::ready(deviceList);
  }
  async::Future<void> useDevice(std::string sinkName) override {
    chosen = sinkName;
    return async::Future<void>::ready();
  }
  async::Future<void> useSystemDefault() override {
    chosen.reset();
    return async::Future<void>::ready();
  }

  // Renders `frames` frames as the audio thread would. REQUIRES: isRendering().
  std::vector<float> render(std::int64_t frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2, -99.0f);
    render_(out.data(), frames);
    return out;
  }
  // The stream dies: it stops rendering and says why once.
  void fail(const std::string& reason) {
    rendering_ = false;
    failures_.add(reason);
  }

  std::optional<std::string> refuse;  // open fails with this text
  std::vector<PlaybackDevice> deviceList;
  std::optional<std::string> chosen;
  int opens = 0;
  int rate = 0;
  bool held = false;
  std::vector<bool> holds;  // every hold call, in order

 private:
  Render render_;
  bool rendering_ = false;
  async::StreamController<std::string> failures_;
};

}  // namespace zorva::audio::testing
