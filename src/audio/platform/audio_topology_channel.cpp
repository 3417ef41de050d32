#include "audio/platform/audio_topology_channel.h"

#include <utility>

namespace zorva::audio {

namespace {

// A channel with no host behind it: every call is answered "not implemented", as the messenger
// answers a call that finds no handler.
class UnconnectedAudioTopologyChannel final : public AudioTopologyChannel {
 public:
  async::Future<Value> invokeMethod(std::string method, Value /*arguments*/) override {
    return async::Future<Value>::failed(std::make_exception_ptr(AudioChannelNotImplemented(method)));
  }
  void setMethodCallHandler(CallHandler /*handler*/) override {}
};

}  // namespace

AudioChannelError::AudioChannelError(std::string code, std::string message, Value details)
    : Error(std::move(message),
            Value::map({{Value::keyword("code"), Value(code)}, {Value::keyword("details"), std::move(details)}})),
      code_(std::move(code)) {}

AudioChannelNotImplemented::AudioChannelNotImplemented(const std::string& method)
    : Error("No implementation found for method " + method + " on channel " + kAudioTopologyChannelName + ".") {}

Slot<std::shared_ptr<AudioTopologyChannel>>& audioTopologyChannelSlot() {
  static Slot<std::shared_ptr<AudioTopologyChannel>> slot(std::make_shared<UnconnectedAudioTopologyChannel>());
  return slot;
}

}  // namespace zorva::audio
