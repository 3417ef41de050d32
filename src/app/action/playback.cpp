#include "app/action/playback.h"

#include <utility>

namespace zorva::app::action::playback {

async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options) {
  return session::submit(std::move(intent), std::move(payload), options);
}

}  // namespace zorva::app::action::playback
