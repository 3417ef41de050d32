/*
 * Keeps the frame look of locations in step between the UI values, the preferences on this device
 * and the user's published data. A change by the user is written to the UI, saved, and then
 * recorded by remember_location_frame, either for the current location or in the one override that
 * covers all locations. In the other direction apply_location_frame picks the override or the
 * location's frame and schedules its install with after_frame. The shared applied_frame_scope
 * names what was scheduled last: it suppresses repeats and lets a pending install see that it has
 * been replaced, so code that needs a fresh install clears it first.
 */
#include "app/action/transactions_location_frames.h"

#include <array>
#include <string>
#include <utility>

#include "app/action/transactions_appearance.h"
#include "app/action/transactions_internal.h"
#include "app/action/transactions_settings_internal.h"
#include "app/action/transactions_ui.h"
#include "app/data/data_structures/customization.h"
#include "app/data/util/text_forms.h"
#include "app/state/connection.h"
#include "app/state/preferences.h"
#include "app/state/preferences_appearance.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_session.h"
#include "app/styles/location_styles.h"
#include "app/styles/visual_style.h"

namespace zorva::app::state::transactions {

namespace {

namespace customization = data_structures::customization;
namespace image_palette = styles::image_palette;
using settings_internal::appearance_cells;
using settings_internal::publish_intent;

using internal::kw;

// First element of each scope vector. A location's scope has the name's text in second place and
// an override's has a keyword, so the two kinds never compare equal.
const Value& scope_tag() {
  static const Value tag = Value::keyword("app.state.transactions", "frame-scope").make_immortal();
  return tag;
}

// Takes the place of the frames text in a scope when there is none. apply_user_location_frame
// looks for it to tell that a location was scheduled without stored frames.
const Value& palette_source() {
  static const Value v = Value::keyword("app.state.transactions", "palette").make_immortal();
  return v;
}

bool non_empty(const Value& v) { return !util::str(v).empty(); }

// A text given for a user id is kept; anything else takes its text form; nil stays nil.
Value user_text(const Value& user_id) { return user_id.is_nil() ? Value() : Value(util::str(user_id)); }

Value ui(const char* attr, const Value& default_value) { return queries::ui_value(kw(attr), default_value); }

// Pairs a frame's key with the UI attribute that holds the same number. current_location_frame
// spells out the same pairs for the other direction, so a new number has to be added in both
// places.
struct NumberKey {
  const char* frame_key;
  const char* attr;
};
constexpr std::array<NumberKey, 6> kNumberKeys = {{{"outer", "ui/frame-outer-radius"},
                                                   {"step", "ui/frame-outer-inner-radius"},
                                                   {"inner", "ui/frame-inner-radius"},
                                                   {"inset", "ui/frame-inset"},
                                                   {"gap", "ui/frame-gap"},
                                                   {"opacity", "ui/frame-glass-opacity"}}};

Value as_keyword(const Value& v) { return v.is_string() ? Value::keyword(v.as_string()) : v; }

// A nil entry must not replace a built-in value when the two frames are merged.
Value without_nil_entries(const Value& frame) {
  MapBuilder out;
  if (frame.is_map())
    for (const MapEntry& e : frame.entries())
      if (!e.val.is_nil()) out.assoc(e.key, e.val);
  return std::move(out).build();
}

Value session_location_name() { return image_palette::location_name(queries::get_session_location()); }

// A text that parses to nil counts as "override off", just as a missing one does when it parses to
// nil.
bool override_on(const Value& override_text) {
  return !customization::parse_location_style_override(override_text).is_nil();
}

}  // namespace

// Snapshot of the UI values in the form in which frames are stored, the counterpart of frame_ui.
// Values not set yet get defaults, such as 7.0 for the gap and 18.0 for the opacity, and a fill
// other than :slate is read as :glass.
Value current_location_frame() {
  return Value::map({
      {kw("border"), ui("ui/frame-border-color", Value())},
      {kw("outer"), ui("ui/frame-outer-radius", 0.0)},
      {kw("fill"), ui("ui/frame-fill", kw("glass")) == kw("slate") ? kw("slate") : kw("glass")},
      {kw("inset"), ui("ui/frame-inset", 7.0)},
      {kw("inner"), ui("ui/frame-inner-radius", 0.0)},
      {kw("opacity"), ui("ui/frame-glass-opacity", 18.0)},
      {kw("outer-line?"), ui("ui/frame-outer-line?", true) == Value(true)},
      {kw("step"), ui("ui/frame-outer-inner-radius", 0.0)},
      {kw("gap"), ui("ui/frame-gap", 7.0)},
  });
}

// Keys missing from the frame produce no entry, so installing a partial frame leaves the other UI
// values alone. The result is empty when there is nothing to set, which the install functions
// report as nil.
Value frame_ui(const Value& frame) {
  MapBuilder out;
  if (!frame.is_map()) return std::move(out).build();
  for (const NumberKey& k : kNumberKeys) {
    const Value v = frame.get(kw(k.frame_key));
    // A remembered frame is stored as written; a value that is no number sets nothing.
    if (v.is_number()) out.assoc(kw(k.attr), v.as_number());
  }
  const Value outer_line = frame.get(kw("outer-line?"));
  if (!outer_line.is_nil()) out.assoc(kw("ui/frame-outer-line?"), outer_line == Value(true));
  const Value fill = frame.get(kw("fill"));
  if (!fill.is_nil()) {
    const bool slate = as_keyword(fill) == kw("slate");
    out.assoc(kw("ui/frame-fill"), kw(slate ? "slate" : "glass"));
    // The fill is held in two attributes, which have to change together.
    out.assoc(kw("ui/frame-slate?"), slate);
  }
  const Value border = frame.get(kw("border"));
  if (!border.is_nil()) out.assoc(kw("ui/frame-border-color"), as_keyword(border));
  return std::move(out).build();
}

Value location_frames_raw(const Value& user_id) {
  const Value db = connection::db();
  return db.is_nil() ? Value() : queries::db_user_attr(db, user_id, kw("user/location-frames"));
}

Value location_style_override_raw(const Value& user_id) {
  const Value db = connection::db();
  return db.is_nil() ? Value() : queries::db_user_attr(db, user_id, kw("user/location-style-override"));
}

async::Task<Value> known_location_frames(Value user_id) {
  const Value raw = location_frames_raw(user_id);
  // Stored text wins as a whole, even if it lacks a location that has a frame on this device; the
  // two sources are not merged.
  if (!raw.is_nil()) co_return customization::parse_location_frames(raw);
  async::Task<Value> local = local_location_frames(user_id);
  Value frames = co_await local;
  co_return frames;
}

// Asks the preferences for each known location style in turn and keeps only maps, so an empty
// result means that this device remembers no frame.
async::Task<Value> local_location_frames(Value user_id) {
  MapBuilder out;
  for (const image_palette::LocationStyle& s : image_palette::location_styles()) {
    const Value name(s.name);
    async::Task<Value> load = preferences::load_host_frame_override(user_id, name);
    Value frame = co_await load;
    if (frame.is_map()) out.assoc(name, frame);
  }
  co_return std::move(out).build();
}

async::Task<void> remember_location_frame(bool fill_chosen) {
  const Value user_id = queries::current_user_id();
  const Value name = session_location_name();
  if (!non_empty(user_id) || !non_empty(name)) co_return;
  // With the override on, the UI shows the override's frame, so the change is captured there and
  // the location's own frame stays as it was.
  if (override_on(location_style_override_raw(user_id))) {
    async::Task<Value> update = persist_location_style_override(true);
    co_await update;
    co_return;
  }
  async::Task<Value> load = known_location_frames(user_id);
  Value known = co_await load;
  const Value existing = known.get(name);
  Value frame = current_location_frame();
  // :fill-set? marks a fill the user chose. location_frame_with_override ignores a fill without
  // it, so the location's built-in fill keeps showing through.
  if (fill_chosen) {
    frame = std::move(frame).assoc(kw("fill-set?"), true);
  } else {
    // The fill on show may be only the built-in one; dropping it keeps a change of, say, the gap
    // from recording it as part of the user's frame.
    frame = std::move(frame).dissoc(kw("fill"));
    // An explicit fill, once chosen for a location, stays until a new fill is chosen.
    if (existing.is_map() && existing.get(kw("fill-set?")).truthy())
      frame = std::move(frame).assoc(kw("fill"), existing.get(kw("fill"))).assoc(kw("fill-set?"), true);
  }
  // The publish below sends all known frames, so the one-time upload is no longer needed. Marking
  // before the waits keeps an upload from starting in between.
  appearance_cells().frames_uploaded.insert(util::str(user_id));
  async::Task<void> save = preferences::save_host_frame_override(user_id, name, frame);
  co_await save;
  // Publishing replaces the whole text, so the other locations' frames have to go along: with A
  // and B known and B changed, the text holds the old A and the new B.
  const Value frames = (known.is_map() ? known : Value::map()).assoc(name, frame);
  async::Task<void> publish = publish_location_frames(user_id, frames);
  co_await publish;
}

async::Task<Value> persist_frame_metric(Value attr, Value number) {
  if (!number.is_number()) throw_type_error("number", number);
  const Value v(number.as_number());
  // The UI value has to be set before remember_location_frame runs, because that takes its
  // snapshot from the UI and is not given the number.
  set_frame_metric(attr, v);
  async::Task<void> save = preferences::save_frame_metric(attr, v);
  co_await save;
  async::Task<void> remember = remember_location_frame(false);
  co_await remember;
  co_return v;
}

async::Task<Value> persist_frame_fill(Value fill) {
  const Value normalized = set_frame_fill(fill);
  async::Task<void> save_fill = preferences::save_frame_fill(normalized);
  co_await save_fill;
  async::Task<void> save_slate = preferences::save_frame_slate(normalized == kw("slate"));
  co_await save_slate;
  // Passing true is what marks the fill as chosen; the other persist functions pass false and so
  // keep an earlier choice.
  async::Task<void> remember = remember_location_frame(true);
  co_await remember;
  co_return normalized;
}

async::Task<Value> persist_frame_outer_line(Value on) {
  // Only true itself switches the line on; other truthy values count as off.
  const Value b(on == Value(true));
  set_frame_outer_line(b);
  async::Task<void> save = preferences::save_frame_outer_line(b);
  co_await save;
  async::Task<void> remember = remember_location_frame(false);
  co_await remember;
  co_return b;
}

async::Task<Value> persist_frame_border_color(Value color) {
  const Value key = set_frame_border_color(color);
  // A color the setter answers with nil is neither saved nor remembered.
  if (key.is_nil()) co_return Value();
  async::Task<void> save = preferences::save_frame_border_color(key);
  co_await save;
  async::Task<void> remember = remember_location_frame(false);
  co_await remember;
  co_return key;
}

async::Task<void> publish_location_frames(Value user_id, Value frames) {
  const Value text(customization::encode_location_frames(frames));
  // The local copy is written first and does not wait for the request.
  store_user_attr(user_id, kw("user/location-frames"), text);
  const Value payload = Value::map({{kw("location-frames"), text}});
  async::Task<void> publish = publish_intent(kw("save-user-location-frames"), payload);
  co_await publish;
}

async::Task<Value> persist_location_style_override(Value on) {
  // The override always carries :fill-set?, since it captures the fill on show together with
  // everything else. Switching off encodes nil and sends the resulting text in the same way.
  const Value override_frame = on.truthy() ? current_location_frame().assoc(kw("fill-set?"), true) : Value();
  const Value text(customization::encode_location_style_override(override_frame));
  const Value user_id = queries::current_user_id();
  if (non_empty(user_id)) {
    // Lets the next apply run even for the scope used last. It also cancels an install still
    // pending, which would otherwise lay an older look over the frame just captured.
    appearance_cells().applied_frame_scope = Value();
    appearance_cells().active_location_style_override = text;
    store_user_attr(user_id, kw("user/location-style-override"), text);
    const Value payload = Value::map({{kw("location-style-override"), text}});
    async::Task<void> publish = publish_intent(kw("save-user-location-style-override"), payload);
    co_await publish;
  }
  // Completes with the argument even when no user is known and nothing was stored.
  co_return on;
}

async::Task<void> reset_current_location_frame() {
  const Value user_id = queries::current_user_id();
  const Value name = session_location_name();
  if (!non_empty(user_id) || !non_empty(name)) co_return;
  if (!override_on(location_style_override_raw(user_id))) {
    async::Task<Value> load = known_location_frames(user_id);
    Value known = co_await load;
    const Value remaining = known.is_map() ? known.dissoc(name) : Value::map();
    appearance_cells().frames_uploaded.insert(util::str(user_id));
    async::Task<void> forget = preferences::delete_host_frame_override(user_id, name);
    co_await forget;
    async::Task<void> publish = publish_location_frames(user_id, remaining);
    co_await publish;
    // A nil frame installs the built-in look at once, with the opacity back at 18.0. The cleared
    // scope stops a pending install and keeps a later schedule from being taken for a repeat.
    appearance_cells().applied_frame_scope = Value();
    install_location_frame(name, Value(), true);
    co_return;
  }
  // With the override on, a reset removes only the override; the location's remembered frame is
  // kept and comes back into force.
  async::Task<Value> off = persist_location_style_override(false);
  co_await off;
  // Relies on the call above having cleared the scope and made the "off" text the active override.
  // The nil frames text makes it read the user's stored frames.
  apply_location_frame(name, user_id, Value());
}

// Lays the user's frame over the built-in one. If the built-in has gap 7 and fill :glass, a frame
// with gap 3 and fill :slate gives gap 3 and :glass; only with :fill-set? does it give :slate.
Value location_frame_with_override(const Value& location_name, const Value& frame) {
  const Value f = without_nil_entries(frame);
  const Value built_in = image_palette::location_frame(location_name);
  Value out = built_in.is_map() ? built_in : Value::map();
  for (const MapEntry& e : f.entries())
    if (e.key != kw("fill") && e.key != kw("fill-set?")) out = std::move(out).assoc(e.key, e.val);
  if (f.get(kw("fill-set?")).truthy()) out = std::move(out).assoc(kw("fill"), f.get(kw("fill")));
  return out;
}

Value install_location_frame(const Value& location_name, const Value& frame, bool reset_opacity) {
  Value merged = location_frame_with_override(location_name, frame);
  // Tests the frame and not `merged`, so an opacity that comes from the built-in frame is replaced
  // or dropped as well.
  if (!frame.is_map() || frame.get(kw("opacity")).is_nil()) {
    // Without an opacity of its own the frame keeps the glass as it is, unless asked to reset it.
    merged = reset_opacity ? std::move(merged).assoc(kw("opacity"), 18.0) : std::move(merged).dissoc(kw("opacity"));
  }
  const Value values = frame_ui(merged);
  if (values.empty()) return Value();
  set_ui_many(values);
  // The visual style is told separately, and only when the install sets a fill.
  if (values.contains(kw("ui/frame-fill"))) styles::visual_style::sync_frame_fill(values.get(kw("ui/frame-fill")));
  return true;
}

// Unlike a location's frame, the override is not merged with a built-in one; a key it lacks leaves
// the UI value unchanged.
Value install_location_style_override(const Value& override_frame) {
  const Value values = frame_ui(override_frame);
  if (values.empty()) return Value();
  set_ui_many(values);
  if (values.contains(kw("ui/frame-fill"))) styles::visual_style::sync_frame_fill(values.get(kw("ui/frame-fill")));
  return true;
}

Value schedule_location_frame(const Value& location_name, const Value& frame, const Value& frames_source) {
  if (!location_name.is_string() || location_name.as_string().empty()) return Value();
  if (image_palette::location_style_for(location_name) == nullptr) return Value();
  // The frames text is part of the scope, so new text for the same location installs again, even
  // if the edit concerned another location.
  const Value scope = Value::vector({scope_tag(), location_name, frames_source});
  if (scope == appearance_cells().applied_frame_scope) return Value();
  appearance_cells().applied_frame_scope = scope;
  appearance_cells().applied_frame = frame;
  // The frame is read when the install comes due: a frame remembered on this device may have
  // taken the scope's place meanwhile (apply_user_location_frame).
  after_frame([scope, location_name] {
    // If location A is scheduled and then B before A's turn comes, A's scope no longer matches and
    // only B is installed.
    if (scope == appearance_cells().applied_frame_scope)
      install_location_frame(location_name, appearance_cells().applied_frame, false);
  });
  return true;
}

Value schedule_location_style_override(const Value& override_text) {
  const Value parsed = customization::parse_location_style_override(override_text);
  if (parsed.is_nil()) return Value();
  const Value scope = Value::vector({scope_tag(), kw("location-style-override"), override_text});
  if (scope == appearance_cells().applied_frame_scope) return Value();
  appearance_cells().applied_frame_scope = scope;
  // The parsed override travels with the callback, since applied_frame holds only location frames.
  after_frame([scope, parsed] {
    if (scope == appearance_cells().applied_frame_scope) install_location_style_override(parsed);
  });
  return true;
}

// Uses the frames of the session's host, whereas remember_location_frame writes those of the
// current user.
void apply_location_frame(const Value& location) {
  apply_location_frame(location, queries::current_session_host_user_id(), Value(), Value());
}

void apply_location_frame(const Value& location, const Value& frames_text) {
  apply_location_frame(location, queries::current_session_host_user_id(), frames_text, Value());
}

void apply_location_frame(const Value& location, const Value& user_id, const Value& frames_text) {
  apply_location_frame(location, user_id, frames_text, Value());
}

void apply_location_frame(const Value& location, const Value& user_id, const Value& frames_text,
                          const Value& override_text) {
  const Value name = image_palette::location_name(location);
  const Value user = user_text(user_id);
  // A nil override text means "not given" and falls back to the active one; to switch the override
  // off, the caller needs a text that parses to nil or a cleared cell.
  const Value override_in_force =
      override_text.is_nil() ? appearance_cells().active_location_style_override : override_text;
  Value frames = frames_text;
  if (frames.is_nil() && non_empty(user)) frames = location_frames_raw(user);
  const Value frame = frames.is_nil() ? Value() : customization::parse_location_frames(frames).get(name);
  if (!override_on(override_in_force)) {
    schedule_location_frame(name, frame, frames.is_nil() ? palette_source() : frames);
    return;
  }
  schedule_location_style_override(override_in_force);
}

async::Task<void> apply_user_location_frame(Value user_id, Value location, Value frames_text, Value override_text) {
  const Value name = image_palette::location_name(location);
  const Value user = user_text(user_id);
  // Assigned even when nil, which ends an override left from before and keeps the fallback in
  // apply_location_frame from finding it.
  appearance_cells().active_location_style_override = override_text;
  apply_location_frame(location, user, frames_text, override_text);
  // The device's own frame is looked up only when neither an override nor a given frames text
  // decides the look.
  if (override_on(override_text) || !non_empty(name) || !frames_text.is_nil() || !non_empty(user)) co_return;
  async::Task<Value> load = preferences::load_host_frame_override(user, name);
  Value local = co_await load;
  const Value palette_scope = Value::vector({scope_tag(), name, palette_source()});
  // During the load another location, an override or stored frames may have been scheduled; each
  // gives a different scope, and the local frame must not replace them.
  if (local.is_map() && !local.empty() && appearance_cells().applied_frame_scope == palette_scope) {
    // An install still pending reads this cell and so picks up the local frame; the direct install
    // covers the case where it has already run.
    appearance_cells().applied_frame = local;
    install_location_frame(name, local, false);
  }
  async::Task<void> upload = upload_local_frames_if_needed(user, Value());
  co_await upload;
}

async::Task<void> upload_local_frames_if_needed(Value user_id, Value frames_text) {
  const std::string uid = util::str(user_id);
  if (!frames_text.is_nil() || uid.empty() || queries::current_session_id().is_nil()) co_return;
  // Inserted before the first wait, so a second call during the load returns here. The mark stays
  // even if there turns out to be nothing to upload.
  if (!appearance_cells().frames_uploaded.insert(uid).second) co_return;
  async::Task<Value> load = local_location_frames(user_id);
  Value local = co_await load;
  // Checked again after the wait, because stored frames may have arrived meanwhile and would be
  // overwritten by the device's.
  if (local.empty() || !location_frames_raw(user_id).is_nil()) co_return;
  async::Task<void> publish = publish_location_frames(user_id, local);
  co_await publish;
}

}  // namespace zorva::app::state::transactions
