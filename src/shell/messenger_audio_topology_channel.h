// MessengerAudioTopologyChannel: the audio layer's AudioTopologyChannel over the host's in-process
// messenger. It converts between the channel's codec values and core Values: null, bool, int,
// double and text map to their own kinds, lists to vectors, maps to maps with text keys. Loop
// thread only.
#pragma once

#include "audio/platform/audio_topology_channel.h"
#include "platform/channel/method_channel.h"

namespace zorva::shell {

// A codec value as a core Value.
Value valueOfCodec(const platform::channel::CodecValue& codec);
// A core Value as a codec value: vectors, lists and sets become lists, keyword and symbol map keys
// their qualified names. Throws TypeError for a value the codec cannot carry.
platform::channel::CodecValue codecOfValue(const Value& value);

class MessengerAudioTopologyChannel final : public ::zorva::audio::AudioTopologyChannel {
 public:
  // `messenger` must outlive the channel.
  explicit MessengerAudioTopologyChannel(platform::channel::Messenger& messenger);

  async::Future<Value> invokeMethod(std::string method, Value arguments) override;
  void setMethodCallHandler(CallHandler handler) override;

 private:
  platform::channel::MethodChannel channel_;
};

}  // namespace zorva::shell
