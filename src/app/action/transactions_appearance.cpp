/*
 * Carries appearance choices to the places that hold them: the UI entity, the painter behind
 * styles::visual_style, the device preferences, the user's record and the backend. The setters
 * stop at the UI entity (for the fill, at the painter), while persisting a style runs through all
 * of them in turn. A style arriving from the user's record takes a deferred route, through a
 * callback that runs after a frame. Two process cells tie the calls together: one holds the users
 * whose style needs no further upload, the other the style applied last.
 */
#include "app/action/transactions_appearance.h"

#include <utility>

#include "app/action/transactions_internal.h"
#include "app/action/transactions_settings_internal.h"
#include "app/action/transactions_ui.h"
#include "app/async/ui.h"
#include "app/data/data_structures/customization.h"
#include "app/state/connection.h"
#include "app/state/preferences.h"
#include "app/state/preferences_appearance.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "app/styles/image_palette.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::app::state::transactions {

namespace {

namespace customization = data_structures::customization;
using settings_internal::appearance_cells;
using settings_internal::publish_intent;

using internal::kw;

// Persisting and uploading both publish this one-key map, so the backend gets the same shape from
// either path.
Value visual_style_payload(const Value& style) { return Value::map({{kw("visual-style"), style}}); }

}  // namespace

async::Task<Value> restore_visual_style() {
  async::Task<Value> load = preferences::load_visual_style();
  Value stored = co_await load;
  // What sync() returns is shown, not the raw preference, which may be nil; painter and UI entity
  // so start from the same style.
  const Value style = styles::visual_style::sync(stored);
  set_ui_value(kw("ui/visual-style"), style);
  co_return style;
}

async::Task<Value> restore_frame_metrics() {
  async::Task<Value> load = preferences::load_frame_metrics();
  Value values = co_await load;
  set_ui_many(values);
  co_return values;
}

Value set_visual_style(const Value& style) {
  return set_ui_value(kw("ui/visual-style"), customization::normalize_visual_style(style));
}

Value set_cinematic_mode(const Value& on) { return set_ui_value(kw("ui/cinematic-mode?"), on); }

Value set_frame_metric(const Value& attr, const Value& number) {
  // The type is checked before the write, so a rejected value leaves the UI entity as it was.
  if (!number.is_number()) throw_type_error("number", number);
  return set_ui_value(attr, number.as_number());
}

Value set_frame_fill(const Value& fill) {
  const Value normalized = styles::visual_style::normalize_fill(fill);
  set_ui_value(kw("ui/frame-fill"), normalized);
  // The flag follows the normalized fill, not the argument: :slate gives true, any other fill
  // false.
  set_frame_slate(normalized == kw("slate"));
  styles::visual_style::sync_frame_fill(normalized);
  return normalized;
}

Value set_frame_slate(const Value& slate) { return set_ui_value(kw("ui/frame-slate?"), slate == Value(true)); }

Value set_frame_outer_line(const Value& on) { return set_ui_value(kw("ui/frame-outer-line?"), on); }

Value set_frame_border_color(const Value& color) {
  // Palette keys are compared as keywords, so a text is converted first: "red" would be looked up
  // as :red.
  const Value key = color.is_string() ? Value::keyword(color.as_string()) : color;
  for (const styles::image_palette::PaletteEntry& e : styles::image_palette::border_palette()) {
    if (e.key == key) {
      set_ui_value(kw("ui/frame-border-color"), key);
      return key;
    }
  }
  return Value();
}

async::Task<Value> persist_visual_style(Value style) {
  const Value normalized = customization::normalize_visual_style(style);
  // Read before the first wait, so the record and the upload mark belong to the user signed in at
  // the call, even if that changes during the save.
  const Value user_id = queries::current_user_id();
  styles::visual_style::sync(normalized);
  set_ui_value(kw("ui/visual-style"), normalized);
  async::Task<void> save = preferences::save_visual_style(normalized);
  co_await save;
  const std::string uid = preferences::user_id_text(user_id);
  if (!uid.empty()) {
    // The mark makes a later upload_local_visual_style() for this user return early, as the chosen
    // style is sent from here.
    appearance_cells().visual_style_uploaded.insert(uid);
    store_user_attr(user_id, kw("user/visual-style"), normalized);
    async::Task<void> publish = publish_intent(kw("save-user-visual-style"), visual_style_payload(normalized));
    co_await publish;
  }
  co_return normalized;
}

void apply_user_visual_style(const Value& user_id, const Value& stored_style) {
  if (stored_style.is_nil()) {
    upload_local_visual_style(user_id);
    return;
  }
  const Value style = customization::normalize_visual_style(stored_style);
  // Both sides are normalized before they are compared, so two forms of one style count as equal
  // and schedule no write.
  const Value shown = customization::normalize_visual_style(queries::ui_value(kw("ui/visual-style"), Value()));
  if (style == shown) {
    // A different style may still be waiting for the frame: this later call wins, so the waiting
    // write must not land and the painter goes back to the style shown.
    Value& pending = appearance_cells().applied_visual_style;
    // Example: A is shown, B is scheduled, then A arrives again. The cell becomes A, so B's
    // callback finds a mismatch and writes nothing. A nil cell means that no style was ever
    // scheduled.
    if (!pending.is_nil() && pending != style) {
      pending = style;
      styles::visual_style::sync(style);
    }
    return;
  }
  styles::visual_style::sync(style);
  // Repeated builds with the same style before the frame end here, which leaves a single callback
  // waiting.
  if (style == appearance_cells().applied_visual_style) return;
  appearance_cells().applied_visual_style = style;
  after_frame([style] {
    // A later apply before this frame replaced the style; its own step writes that one.
    if (style != appearance_cells().applied_visual_style) return;
    set_ui_value(kw("ui/visual-style"), style);
    preferences::save_visual_style(style);
  });
}

async::Task<void> upload_local_visual_style(Value user_id) {
  const std::string uid = preferences::user_id_text(user_id);
  // Tested before the mark is set: a call without a session must not use up the user's one
  // attempt.
  if (uid.empty() || queries::current_session_id().is_nil()) co_return;
  // insert() reports false for a user already marked, which also stops a second call while the
  // first is still loading.
  if (!appearance_cells().visual_style_uploaded.insert(uid).second) co_return;
  async::Task<Value> load = preferences::load_visual_style();
  Value stored = co_await load;
  if (stored.is_nil()) co_return;
  const Value style = customization::normalize_visual_style(stored);
  store_user_attr(user_id, kw("user/visual-style"), style);
  async::Task<void> publish = publish_intent(kw("save-user-visual-style"), visual_style_payload(style));
  co_await publish;
}

void after_frame(std::function<void()> fn) { async_ui::frame_scheduler().add_post_frame_callback(std::move(fn)); }

bool is_user_entity(const Value& user_id) {
  if (preferences::user_id_text(user_id).empty()) return false;
  const Value db = connection::db();
  if (db.is_nil()) return false;
  // Parsed on the first call and reused; the id goes in as a query input, so one query serves
  // every user.
  static const Value query = edn::read("[:find ?e :in $ ?id :where [?e :user/id ?id]]").make_immortal();
  return !connection::query_ids(db, query, {user_id}).empty();
}

Value store_user_attr(const Value& user_id, const Value& attr, const Value& value) {
  // The lookup ref [:user/id id] below has to name an existing entity, hence the check first.
  if (!is_user_entity(user_id)) return Value();
  const Value ref = Value::vector({kw("user/id"), user_id});
  return connection::app_transact(Value::vector({Value::map({{kw("db/id"), ref}, {attr, value}})}));
}

}  // namespace zorva::app::state::transactions
