#include "app/action/playback.h"

#include <utility>

#include "app/audio/playback_state.h"

namespace zorva::app::action::playback {

async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options) {
  const async::Future<Value> submitted = submit_slot().get()(std::move(intent), std::move(payload), options);
  const Value result = co_await submitted;
  co_return result;
}

Slot<Submit>& submit_slot() {
  static Slot<Submit> slot([](Value intent, Value payload, session::SubmitOptions options) {
    return session::submit(std::move(intent), std::move(payload), options).future();
  });
  return slot;
}

void release_local_hold() {
  audio::playback::Cells& c = audio::playback::cells();
  if (c.local_hold.is_nil()) return;
  c.local_hold = Value();
  c.coordinator_state = c.coordinator_state.assoc("anchor-position-ms"_kw, Value()).assoc("anchor-started-at-ms"_kw, Value());
}

std::shared_ptr<zorva::audio::AudioSessionOwner> audio_session() {
  const auto& owner = audio::playback::output_side_slot().get().session_owner;
  return owner ? owner() : nullptr;
}

}  // namespace zorva::app::action::playback
