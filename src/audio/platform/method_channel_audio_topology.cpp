/*
 * Translates the host's calls into two streams. The handler installed on the channel passes each
 * call to handle(), which picks a parser by method name; a parser that returns nothing makes the
 * call vanish, because only a complete value is added to a stream. The handler reaches the adapter
 * through a weak reference and returns an empty Value whatever handle() did with the call.
 */
#include "audio/platform/method_channel_audio_topology.h"

#include <optional>
#include <string_view>
#include <utility>

namespace zorva::audio {

namespace {

std::optional<AudioLifecycleSignal> lifecycleSignalOf(std::string_view text) {
  if (text == "suspended") return AudioLifecycleSignal::suspended;
  if (text == "resumed") return AudioLifecycleSignal::resumed;
  if (text == "engineFailed") return AudioLifecycleSignal::engineFailed;
  if (text == "engineRecovered") return AudioLifecycleSignal::engineRecovered;
  if (text == "discarded") return AudioLifecycleSignal::discarded;
  return std::nullopt;
}

// The text under `key` of a map; nothing for another kind of value or key.
std::optional<std::string_view> textAt(const Value& map, const char* key) {
  if (!map.is_map()) return std::nullopt;
  const Value* v = map.find(Value(key));
  if (v == nullptr || !v->is_string()) return std::nullopt;
  // The view points into the caller's `arguments`, so it may be used only while they live;
  // noticeOf() finishes comparing before it returns.
  return v->as_string();
}

// Both fields must be known before anything is returned: {"role": "input", "signal":
// "defaultChanged"} gives a notice, while the same role with the signal "moved" gives nothing.
std::optional<AudioTopologyNotice> noticeOf(const Value& arguments) {
  std::optional<std::string_view> role = textAt(arguments, "role");
  std::optional<std::string_view> signal = textAt(arguments, "signal");
  if (!role || !signal) return std::nullopt;
  AudioTopologyNotice notice;
  if (*role == "input") {
    notice.role = AudioRole::input;
  } else if (*role == "output") {
    notice.role = AudioRole::output;
  } else {
    return std::nullopt;
  }
  if (*signal == "devicesChanged") {
    notice.signal = AudioTopologySignal::devicesChanged;
  } else if (*signal == "defaultChanged") {
    notice.signal = AudioTopologySignal::defaultChanged;
  } else {
    return std::nullopt;  // the host never sends route changes on this channel
  }
  return notice;
}

}  // namespace

// `self_` holds a plain pointer to this adapter and does not own it; it only marks that the
// adapter is alive. Being the last member declared, it is destroyed first, so the handler's lock()
// fails before the streams go away.
MethodChannelAudioTopology::MethodChannelAudioTopology(std::shared_ptr<AudioTopologyChannel> channel)
    : channel_(std::move(channel)), self_(std::make_shared<MethodChannelAudioTopology*>(this)) {
  std::weak_ptr<MethodChannelAudioTopology*> weak = self_;
  channel_->setMethodCallHandler([weak](const std::string& method, const Value& arguments) {
    if (auto strong = weak.lock()) (*strong)->handle(method, arguments);
    return Value();
  });
}

MethodChannelAudioTopology::~MethodChannelAudioTopology() {
  // After dispose() the channel may already carry another adapter's handler, which clearing it
  // here would remove.
  if (!disposed_) channel_->setMethodCallHandler(nullptr);
}

async::Future<void> MethodChannelAudioTopology::dispose() {
  if (!disposed_) {
    // Set before the streams close, so a call or a second dispose() arriving during the closing
    // finds the work done.
    disposed_ = true;
    channel_->setMethodCallHandler(nullptr);
    events_.close();
    notices_.close();
  }
  return async::Future<void>::ready();
}

void MethodChannelAudioTopology::handle(const std::string& method, const Value& arguments) {
  if (disposed_) return;
  if (method == "lifecycleChanged") {
    if (!arguments.is_string()) return;
    if (auto signal = lifecycleSignalOf(arguments.as_string())) {
      // A lifecycle call names no role, so "suspended" becomes one event for both input and
      // output; a topology notice carries the single role in its map.
      events_.add(AudioLifecycleEvent{*signal, {AudioRole::input, AudioRole::output}});
    }
  } else if (method == "topologyChanged") {
    if (auto notice = noticeOf(arguments)) notices_.add(*notice);
  }
}

}  // namespace zorva::audio
