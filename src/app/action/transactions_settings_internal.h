// What the settings files of this folder share, and their seams for tests. Loop thread only.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::state::transactions::settings_internal {

// The door the appearance settings publish through. Default: the client facade's submit_intent.
using SubmitIntent = std::function<async::Future<Value>(Value intent, Value payload)>;
Slot<SubmitIntent>& submit_intent_slot();
// Sends the intent and awaits it; its result is not examined and a failure is dropped.
async::Task<void> publish_intent(Value intent, Value payload);

// The process cells of the appearance settings.
struct AppearanceCells {
  std::set<std::string> visual_style_uploaded;  // users whose style was sent or offered
  Value applied_visual_style;                   // the style last scheduled by the session screen
  Value applied_frame_scope;                    // [tag name source] or [tag :location-style-override text]
  Value applied_frame;                          // the frame that scope installs (nil: the built-in one)
  Value active_location_style_override;         // the override text last handed to the applying code
  std::set<std::string> frames_uploaded;        // users whose frames were published or offered
};
AppearanceCells& appearance_cells();

// Empties the process cells of the appearance settings (uploaded users, applied style, applied
// frame scope, active override), which otherwise live as long as the process: for tests only.
void reset_appearance_cells();

}  // namespace zorva::app::state::transactions::settings_internal
