// The two prompts that lie over the session screen: the banner that says listening stopped when
// the session closed for inactivity, and the prompt that offers the default microphone when the
// one in use was lost. Loop thread only.
#pragma once

#include <functional>
#include <string>

#include "audio/contracts/audio_input_runtime.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session {

inline constexpr const char* kInactivityTitle = "Zorva stopped listening";
inline constexpr const char* kInactivityText =
    "The session closed after 10 minutes with no activity and no audio playing. Tap Listen to start again.";

// The subscription scope the banner is created under.
const Value& inactivity_notice_banner_scope();
// A full-width card with the notice and a "Dismiss" button while :ui/session-inactivity-notice is
// set; nothing otherwise.
Element inactivity_notice_banner();

// "Selected device could not be found. " and the offer of the decision's route, or the news that
// there is none.
std::string input_endpoint_loss_message(const zorva::audio::EndpointLossDecision& decision);
// The route's label, or "the default microphone" when it has none.
std::string input_endpoint_loss_route_text(const zorva::audio::AudioRoute& route);
// A text button: the label in the accent colour, size 14, weight 600, speaking `accessible_label`.
Element input_endpoint_loss_button(const std::string& label, const std::string& accessible_label,
                                   const Value& on_press);
// The prompt over the input runtime in force ({:inline? true} for the settings tab's form): shown
// while the runtime's last snapshot carries an endpoint-loss decision; each button answers that
// decision's generation. Its subscription to the runtime's snapshots lasts while it is shown and
// is renewed only for another runtime.
Element input_endpoint_loss_prompt(const Value& props = Value());

}  // namespace zorva::ui::features::session
