// The capture service, scripted, for tests of the audio layer on fake time: each started stream
// is a controller the test feeds; permission, starts and listings answer at once unless the test
// holds them open.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "audio/input/recorder.h"
#include "core/async.h"
#include "core/async_stream.h"

namespace zorva::audio::fakes {

struct FakeRecorder final : Recorder {
  bool permission = true;
  // When set, permission questions wait for the test to complete these.
  bool holdPermission = false;
  std::vector<async::Completer<bool>> heldPermissions;
  std::exception_ptr permissionFailure;
  // When set, stream starts never answer (a start that hangs).
  bool holdStart = false;
  std::exception_ptr startFailure;
  std::vector<RecordConfig> configs;
  int permissionQuestions = 0;
  int stops = 0;
  int disposes = 0;
  std::optional<async::StreamController<PcmBytes>> stream;
  std::vector<async::Completer<async::Stream<PcmBytes>>> heldStarts;
  std::vector<RecordInputDevice> devices;
  std::exception_ptr listFailure;
  int listings = 0;

  async::Future<bool> hasPermission() override {
    ++permissionQuestions;
    if (permissionFailure) return async::Future<bool>::failed(permissionFailure);
    if (holdPermission) return heldPermissions.emplace_back().future();
    return async::Future<bool>::ready(permission);
  }
  async::Future<async::Stream<PcmBytes>> startStream(RecordConfig config) override {
    configs.push_back(config);
    if (startFailure) return async::Future<async::Stream<PcmBytes>>::failed(startFailure);
    if (holdStart) return heldStarts.emplace_back().future();
    stream.emplace();
    return async::Future<async::Stream<PcmBytes>>::ready(stream->stream());
  }
  async::Future<void> stop() override {
    ++stops;
    if (stream) stream->close();
    return async::Future<void>::ready();
  }
  async::Future<void> dispose() override {
    ++disposes;
    return async::Future<void>::ready();
  }
  async::Future<std::vector<RecordInputDevice>> listInputDevices() override {
    ++listings;
    if (listFailure) return async::Future<std::vector<RecordInputDevice>>::failed(listFailure);
    return async::Future<std::vector<RecordInputDevice>>::ready(devices);
  }
  void push(std::size_t bytes, std::uint8_t fill = 0) { stream->add(PcmBytes(bytes, fill)); }
  void push(PcmBytes bytes) { stream->add(std::move(bytes)); }
};

}  // namespace zorva::audio::fakes
