// A host end of the audio-topology channel for audio-layer tests, without a messenger: it records
// the application's calls and answers them from a script, and lets the test send the host's calls.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audio/platform/audio_topology_channel.h"

namespace zorva::testing {

class FakeAudioTopologyChannel final : public audio::AudioTopologyChannel {
 public:
  struct Call {
    std::string method;
    Value arguments;
  };

  async::Future<Value> invokeMethod(std::string method, Value arguments) override {
    calls.push_back(Call{method, arguments});
    auto it = replies.find(method);
    if (it == replies.end()) {
      return async::Future<Value>::failed(std::make_exception_ptr(audio::AudioChannelNotImplemented(method)));
    }
    return it->second(arguments);
  }
  void setMethodCallHandler(CallHandler h) override { handler = std::move(h); }

  // Sends one call of the host; returns the reply, or nothing without a handler.
  Value hostCalls(const std::string& method, const Value& arguments) {
    return handler ? handler(method, arguments) : Value();
  }

  // The answer to each method; a method without one is answered "not implemented".
  std::map<std::string, std::function<async::Future<Value>(const Value&)>> replies;
  std::vector<Call> calls;
  CallHandler handler;
};

}  // namespace zorva::testing
