// AudioTopologyChannel: the application's end of the host channel "zorva.audio_topology", as the
// audio layer needs it — send a call and await its reply, receive the host's calls — over core
// Values. The audio layer does not know the host's messenger; start-up installs an adapter over
// it in audioTopologyChannelSlot(). Until then (and in a process without a host) every call is
// answered "not implemented". Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/async_future.h"
#include "core/error.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::audio {

inline constexpr const char* kAudioTopologyChannelName = "zorva.audio_topology";

// The host answered a call with an error. data(): {:code <text> :details <value>}.
class AudioChannelError : public Error {
 public:
  AudioChannelError(std::string code, std::string message, Value details);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// Nobody on the host's side answers the method.
class AudioChannelNotImplemented : public Error {
 public:
  explicit AudioChannelNotImplemented(const std::string& method);
};

class AudioTopologyChannel {
 public:
  // Receives one call of the host; its result is the reply. A throw answers with an error.
  using CallHandler = std::function<Value(const std::string& method, const Value& arguments)>;

  virtual ~AudioTopologyChannel() = default;
  // Sends `method` to the host. The future holds the reply's value, or fails with
  // AudioChannelError or AudioChannelNotImplemented. Awaiting it always yields first.
  virtual async::Future<Value> invokeMethod(std::string method, Value arguments) = 0;
  // Installs the handler of the host's calls; an empty one removes it.
  virtual void setMethodCallHandler(CallHandler handler) = 0;
};

// The channel the audio layer talks through; by default one without a host end.
Slot<std::shared_ptr<AudioTopologyChannel>>& audioTopologyChannelSlot();

}  // namespace zorva::audio
