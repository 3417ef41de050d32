/*
 * Draws two notices: a dismissible banner about inactivity, and a question asked when the selected
 * microphone has been lost. The banner is a watch over the notice in the store; the prompt is a
 * stateful element that listens to the input runtime and shows a body while the latest snapshot
 * carries an endpoint loss. Neither hides itself on a press: the press calls an action, and the
 * notice goes once the watched state no longer holds it.
 */
#include "ui/features/session_prompts.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/action/recording.h"
#include "app/action/session_inactivity.h"
#include "app/api/audio/microphone.h"
#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/styles/themes.h"
#include "core/async_dynamic.h"
#include "core/async_stream.h"
#include "core/fn.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::session {

using namespace literals;
namespace themes = app::styles::themes;
using RuntimeRef = std::shared_ptr<zorva::audio::AudioInputRuntime>;

namespace {

Value argb(app::styles::Color c) { return Value(static_cast<std::int64_t>(c.argb)); }

// Returns the whole options map for text(), with the style nested inside it. A size or weight that
// is not given leaves no key behind, so the default of text() applies.
Value style(app::styles::Color color, std::optional<double> size = std::nullopt,
            std::optional<int> weight = std::nullopt) {
  Value s = Value::map({{"color"_kw, argb(color)}});
  if (size) s = std::move(s).assoc("size"_kw, *size);
  if (weight) s = std::move(s).assoc("weight"_kw, static_cast<std::int64_t>(*weight));
  return Value::map({{"style"_kw, s}});
}

// Takes no room; a builder has to return some element even when there is no notice to show.
Element nothing() { return sized_box(0, 0); }

Element banner_card() {
  const Decoration card = Decoration::from(
      Value::map({{"color"_kw, argb(themes::bg_elevated)},
                  {"border"_kw, Value::map({{"width"_kw, 1}, {"color"_kw, argb(themes::warning_color)}})},
                  {"radius"_kw, 12},
                  {"shadows"_kw, Value::vector({Value::map({{"color"_kw, static_cast<std::int64_t>(0x33000000)},
                                                            {"offset"_kw, Value::vector({0, 4})},
                                                            {"blur"_kw, 12}})})}}));
  const Value dismiss = make_fn("dismiss-notice", [](std::span<const Value>) {
    app::action::session_inactivity::dismiss_notice();
    return Value();
  });
  Element words = column({text(kInactivityTitle, style(themes::text_primary, std::nullopt, 700)),
                          sized_box(std::nullopt, 8), text(kInactivityText, style(themes::text_secondary))},
                         Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
  Element close = icon_button(Value::map({{"icon"_kw, "close"},
                                          {"color"_kw, argb(themes::text_secondary)},
                                          {"tooltip"_kw, "Dismiss"},
                                          {"on-pressed"_kw, dismiss}}));
  // The words are expanded to take the width the close button leaves, so long text wraps and does
  // not push the button out of the card.
  return padding(Insets::all(16), decorated_box(card, padding(Insets{24, 16, 12, 16},
                                                              row({expanded(std::move(words)), std::move(close)},
                                                                  Value::map({{"cross-align"_kw, "start"_kw}})))));
}

// --- the lost-microphone prompt ------------------------------------------------------------------

std::string accessible_yes_label(const std::string& route_text) { return "Start listening using " + route_text + "."; }

// The generation is captured when the prompt is drawn, so the answer belongs to the loss the user
// was asked about: a button drawn for generation 3 still answers for 3 if generation 4 has arrived
// in the meantime.
Value respond(std::int64_t generation, bool accept) {
  return make_fn(accept ? "accept-endpoint-loss" : "decline-endpoint-loss",
                 [generation, accept](std::span<const Value>) {
                   // The answer's effect comes back as the runtime's next snapshot.
                   app::action::recording::respond_to_input_endpoint_loss(generation, accept);
                   return Value();
                 });
}

Element prompt_body(const zorva::audio::EndpointLossDecision& decision, bool inline_form) {
  const std::string message = input_endpoint_loss_message(decision);
  std::vector<Element> buttons;
  // Without a route there is nothing to switch to, so the single button only acknowledges the loss
  // and sends the same answer as "No".
  if (!decision.route) {
    buttons.push_back(input_endpoint_loss_button("OK", "Acknowledge that no default microphone is available.",
                                                 respond(decision.generation, false)));
  } else {
    buttons.push_back(input_endpoint_loss_button("No", "Don't switch microphones. Listening stays off.",
                                                 respond(decision.generation, false)));
    buttons.push_back(input_endpoint_loss_button("Yes",
                                                 accessible_yes_label(input_endpoint_loss_route_text(*decision.route)),
                                                 respond(decision.generation, true)));
  }
  // Hidden from semantics because the label of the surrounding group already contains the message,
  // which would otherwise be read out twice.
  Element shown =
      semantics(Value::map({{"hidden"_kw, true}}),
                text(message, inline_form ? style(themes::warning_color, 13) : style(themes::text_primary, 15)));
  Element actions = row(std::move(buttons), Value::map({{"main-align"_kw, "end"_kw}}));
  std::vector<Element> parts{std::move(shown)};
  if (!inline_form) parts.push_back(sized_box(std::nullopt, 12));
  parts.push_back(std::move(actions));
  // Marked live so that assistive technology announces the question when it appears, without the
  // user having to move to it.
  Element block = semantics(
      Value::map(
          {{"label"_kw, "Microphone selection required. " + message}, {"live"_kw, true}, {"role"_kw, "group"_kw}}),
      column(std::move(parts), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
  // The inline form leaves here, without the card and without the escape scope, so Escape is given
  // no meaning for it.
  if (inline_form) return padding(Insets{0, 0, 0, 8}, std::move(block));
  const Decoration card = Decoration::from(
      Value::map({{"color"_kw, argb(themes::bg_elevated)},
                  {"radius"_kw, 12},
                  {"shadows"_kw, Value::vector({Value::map({{"color"_kw, static_cast<std::int64_t>(0x52000000)},
                                                            {"offset"_kw, Value::vector({0, 5})},
                                                            {"blur"_kw, 10}})})}}));
  // Escape answers as "No" (or "OK") does: listening stays off.
  return escape_scope(
      respond(decision.generation, false),
      center(padding(Insets::all(24),
                     constrained_box(Constraints{0, 360, 0, kInfinity},
                                     decorated_box(card, padding(Insets{24, 24, 16, 12}, std::move(block)))))));
}

// Follows one runtime's snapshots while shown; a parent's rebuild that brings another runtime
// moves the subscription to it.
class PromptState final : public State {
 public:
  void init() override { attach(runtime_in(element())); }
  void did_update(const Element&) override {
    RuntimeRef now = runtime_in(element());
    // The runtimes are compared by pointer, so a parent's rebuild with the same runtime keeps the
    // subscription and the held snapshot.
    if (now == runtime_) return;
    // Cancelled before the switch, so that the former runtime cannot overwrite the snapshot taken
    // from the new one.
    subscription_.cancel();
    attach(std::move(now));
  }
  void dispose() override {
    // The listener captures this state by pointer and must not outlive it.
    subscription_.cancel();
    runtime_.reset();
    held_.reset();
  }
  Element build() override {
    // Nothing is shown without a runtime, or while the latest snapshot reports no loss.
    if (!held_ || !held_->endpointLoss) return nothing();
    return prompt_body(*held_->endpointLoss, element().prop("inline?"_kw).truthy());
  }

 private:
  static RuntimeRef runtime_in(const Element& e) {
    // A prop that is missing or holds another type gives an empty reference, which attach() takes
    // as having no runtime.
    const RuntimeRef* r = unbox<RuntimeRef>(e.prop("runtime"_kw));
    return r != nullptr ? *r : RuntimeRef();
  }
  void attach(RuntimeRef runtime) {
    runtime_ = std::move(runtime);
    // Cleared before the early return, so that a question from the former runtime is not kept when
    // the new one is null.
    held_.reset();
    if (!runtime_) return;
    // Listening starts before the current snapshot is read; in the opposite order, a snapshot
    // published between the two steps would be missed.
    subscription_ = runtime_->snapshots().listen([this](const zorva::audio::InputRuntimeSnapshot& s) {
      held_ = s;
      rebuild();
    });
    held_ = runtime_->current();
    if (mounted()) rebuild();
  }

  // Lets did_update recognise a change of runtime, and shares ownership so that the runtime stays
  // alive while it is listened to.
  RuntimeRef runtime_;
  async::Subscription subscription_;
  std::optional<zorva::audio::InputRuntimeSnapshot> held_;
};

const StateKind<PromptState> kPrompt("ui.features.session/input-endpoint-loss-prompt");

}  // namespace

const Value& inactivity_notice_banner_scope() {
  static const Value key = Value::keyword("ui.features.session/inactivity-notice-banner");
  return key;
}

Element inactivity_notice_banner() {
  async::Binding<Value> scope(app::state::connection::subscription_scope, inactivity_notice_banner_scope());
  return watch(
      Value(), [](const Value&) { return app::state::queries::subscribe_to_session_inactivity_notice(); },
      [](RenderNode&, const Value& notice) { return notice.truthy() ? banner_card() : nothing(); });
}

std::string input_endpoint_loss_route_text(const zorva::audio::AudioRoute& route) {
  return route.label().empty() ? std::string("the default microphone") : route.label();
}

// A route labelled "Desk mic" gives "Selected device could not be found. Start listening using
// Desk mic?". A route with an empty label is called "the default microphone" in the same sentence.
std::string input_endpoint_loss_message(const zorva::audio::EndpointLossDecision& decision) {
  std::string m = "Selected device could not be found. ";
  if (!decision.route) return m + "No default microphone is available.";
  return m + "Start listening using " + input_endpoint_loss_route_text(*decision.route) + "?";
}

Element input_endpoint_loss_button(const std::string& label, const std::string& accessible_label,
                                   const Value& on_press) {
  // One handler serves the ink well and the semantics node, so a pointer press and an assistive
  // one give the same answer.
  const Value tap = make_fn("endpoint-loss-answer", [on_press](std::span<const Value>) { return invoke(on_press); });
  // At least 64 by 36 with no upper limit, so a label as short as "No" still has a target of
  // useful size. The visible label is hidden from semantics, where the longer accessible label
  // takes its place.
  Element body = constrained_box(
      Constraints{64, kInfinity, 36, kInfinity},
      align(Alignment::center(),
            padding(Insets::symmetric(12, 8),
                    semantics(Value::map({{"hidden"_kw, true}}), text(label, style(themes::accent_primary, 14, 600)))),
            1.0, 1.0));
  return semantics(Value::map({{"role"_kw, "button"_kw}, {"label"_kw, accessible_label}, {"on-tap"_kw, tap}}),
                   ink_well(Value::map({{"on-tap"_kw, tap}, {"radius"_kw, 4}}), std::move(body)));
}

Element input_endpoint_loss_prompt(const Value& props) {
  // Props that are nil or not a map select the card form.
  const bool inline_form = props.is_map() && props.get("inline?"_kw).truthy();
  // The runtime is looked up on each call and travels as a prop; that is how PromptState learns,
  // in did_update, that it has been replaced.
  return Element(
      kPrompt, Value::map({{"inline?"_kw, inline_form}, {"runtime"_kw, box(api::audio::microphone::input_runtime())}}));
}

}  // namespace zorva::ui::features::session
