/*
 * Sends calls over the topology channel and turns the replies into typed values. The two queries
 * report a failed call to best_effort and return nothing, while the playback call lets the
 * exception through to its awaiter. For the device list, nothing means the answer is unknown, and
 * an empty vector means a list arrived that held no map.
 */
#include "audio/platform/linux_audio_devices.h"

#include <exception>
#include <utility>

#include "core/best_effort.h"

namespace zorva::audio {

namespace {

// The text under `key`, `fallback` when absent or null; nothing when it is another kind.
std::optional<std::string> textOr(const Value& map, const char* key, const char* fallback) {
  const Value* v = map.find(Value(key));
  if (v == nullptr || v->is_nil()) return std::string(fallback);
  if (!v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

}  // namespace

// For example, [5, {"uid": "a"}] gives one device with uid "a", name "", transport "unknown" and
// isDefault false, but adding {"name": 3} to that list turns the whole result into nothing.
std::optional<std::vector<LinuxOutputDevice>> linuxOutputDevicesOf(const Value& reply) {
  if (!reply.is_vector() && !reply.is_list()) return std::nullopt;
  std::vector<LinuxOutputDevice> devices;
  for (const Value& item : reply.items()) {
    if (!item.is_map()) continue;
    std::optional<std::string> uid = textOr(item, "uid", "");
    std::optional<std::string> name = textOr(item, "name", "");
    std::optional<std::string> transport = textOr(item, "transport", "unknown");
    const Value* isDefault = item.find(Value("isDefault"));
    if (!uid || !name || !transport) return std::nullopt;
    // A wrong kind of "isDefault" does not reject the list as a wrong text does: the number 1
    // simply reads as false.
    devices.push_back(LinuxOutputDevice{std::move(*uid), std::move(*name), std::move(*transport),
                                        isDefault != nullptr && isDefault->is_bool() && isDefault->as_bool()});
  }
  return devices;
}

async::Task<std::optional<std::string>> getLinuxSystemDefaultInputDevice(
    std::shared_ptr<AudioTopologyChannel> channel) {
  Value reply;
  try {
    // The by-value `channel` parameter lives in the coroutine's frame, so the channel stays alive
    // while the reply is pending.
    reply = co_await channel->invokeMethod("getSystemDefaultInputDevice", Value());
  } catch (...) {
    best_effort::gave_up("the system's default input", "it counts as unknown", std::current_exception());
    co_return std::nullopt;
  }
  if (!reply.is_string()) co_return std::nullopt;
  co_return std::string(reply.as_string());
}

async::Task<std::optional<std::vector<LinuxOutputDevice>>> listLinuxOutputDevices(
    std::shared_ptr<AudioTopologyChannel> channel) {
  Value reply;
  try {
    reply = co_await channel->invokeMethod("listOutputDevices", Value());
  } catch (...) {
    best_effort::gave_up("the output device list", "it counts as unknown", std::current_exception());
    co_return std::nullopt;
  }
  co_return linuxOutputDevicesOf(reply);
}

// Takes the channel from the slot when the body runs; the two queries receive theirs as an
// argument from the caller.
async::Task<void> setLinuxPlaybackActive(bool active) {
  co_await audioTopologyChannelSlot().get()->invokeMethod("setPlaybackActive", Value(active));
}

}  // namespace zorva::audio
