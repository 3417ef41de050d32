/*
 * Turns appearance values into store entries and back, with one group of keys for the whole device
 * and one built from an account and a location. Device settings are reduced to a double, a boolean
 * or a short text, each under its own key. The table of metric keys serves both directions:
 * loading walks it, saving looks the attribute up in it. A remembered frame is instead kept whole,
 * as one EDN text, and the three operations on it share one guard and one key builder.
 */
#include "app/state/preferences_appearance.h"

#include <optional>
#include <utility>

#include "app/data/data_structures/customization.h"
#include "app/data/util/text_forms.h"
#include "app/state/preferences.h"
#include "app/state/preferences_internal.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"

namespace zorva::app::state::preferences {

namespace {

// A keyword's name (without its namespace), or the value's text.
std::string name_or_text(const Value& v) { return v.is_keyword() ? std::string(v.name()) : util::str(v); }

// Tested before the store is requested, so an absent user or location neither waits for the store
// nor fails when there is none. It also keeps such calls from sharing a key with an empty part.
bool both_present(const Value& user_id, const Value& location_name) {
  return !user_id_text(user_id).empty() && !util::str(location_name).empty();
}

}  // namespace

// Each attribute here needs an entry in frame_metric_defaults() too, because load_frame_metrics()
// falls back to that map and would otherwise put nil in its result.
const Value& frame_metric_keys() {
  static const Value v = Value::map({{kw("ui/frame-glass-opacity"), "zorva.device.frame.glass-opacity"},
                                     {kw("ui/frame-outer-radius"), "zorva.device.frame.outer-radius"},
                                     {kw("ui/frame-outer-inner-radius"), "zorva.device.frame.outer-inner-radius"},
                                     {kw("ui/frame-inner-radius"), "zorva.device.frame.inner-radius"},
                                     {kw("ui/frame-inset"), "zorva.device.frame.inset"},
                                     {kw("ui/frame-gap"), "zorva.device.frame.gap"}})
                             .make_immortal();
  return v;
}

// Doubles, like the stored numbers, so a metric has the same type whether it was read or
// defaulted.
const Value& frame_metric_defaults() {
  static const Value v = Value::map({{kw("ui/frame-glass-opacity"), 18.0},
                                     {kw("ui/frame-outer-radius"), 0.0},
                                     {kw("ui/frame-outer-inner-radius"), 0.0},
                                     {kw("ui/frame-inner-radius"), 0.0},
                                     {kw("ui/frame-inset"), 7.0},
                                     {kw("ui/frame-gap"), 7.0}})
                             .make_immortal();
  return v;
}

async::Task<Value> load_frame_metrics() {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  std::optional<bool> outer_line = store->get_bool(kFrameOuterLineKey);
  std::optional<std::string> border = store->get_string(kFrameBorderColorKey);
  std::optional<bool> slate = store->get_bool(kFrameSlateKey);
  std::optional<std::string> fill_text = store->get_string(kFrameFillKey);

  // The flag decides first and a recognised text then overrides it. With the flag true, the text
  // "glass" gives :glass, while "blue" or no text leaves :slate. A missing flag is not equal to
  // true and so gives :glass.
  Value fill = kw(slate == true ? "slate" : "glass");
  if (fill_text == "glass" || fill_text == "slate") fill = kw(*fill_text);

  MapBuilder out;
  for (const MapEntry& e : frame_metric_keys().entries()) {
    std::optional<double> v = store->get_double(e.val.as_string());
    out.assoc(e.key, v ? Value(*v) : frame_metric_defaults().get(e.key));
  }
  if (border && !border->empty()) out.assoc(kw("ui/frame-border-color"), Value::keyword(*border));
  out.assoc(kw("ui/frame-fill"), fill);
  // Taken from the fill chosen above, not from the stored flag, so the two entries agree: a stored
  // true beside the text "glass" gives false here.
  out.assoc(kw("ui/frame-slate?"), fill == kw("slate"));
  out.assoc(kw("ui/frame-outer-line?"), outer_line.value_or(true));
  co_return std::move(out).build();
}

async::Task<void> save_frame_metric(Value attr, Value value) {
  // Both checks come before the store is obtained, so a bad attribute or value fails without a
  // write. The lookup also limits the keys that can be written to those in the table.
  const Value key = frame_metric_keys().get(attr);
  if (key.is_nil()) throw Error("Unknown frame metric.", Value::map({{kw("attr"), attr}}));
  if (!value.is_number()) throw_type_error("number", value);
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_double(key.as_string(), value.as_number());
}

// Leaves the slate flag as it was. Another name than "glass" or "slate" is stored too, and loading
// then goes by the flag.
async::Task<void> save_frame_fill(Value fill) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_string(kFrameFillKey, name_or_text(fill));
}

// Leaves the fill text as it was, so the flag shows on loading only while that text is neither
// "glass" nor "slate".
async::Task<void> save_frame_slate(Value slate) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_bool(kFrameSlateKey, slate == Value(true));
}

async::Task<void> save_frame_outer_line(Value outer_line) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_bool(kFrameOuterLineKey, outer_line == Value(true));
}

async::Task<void> save_frame_border_color(Value color) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  const std::string name = name_or_text(color);
  if (name.empty())
    store->remove(kFrameBorderColorKey);
  else
    store->set_string(kFrameBorderColorKey, name);
}

async::Task<void> save_visual_style(Value style) {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->set_string(kVisualStyleKey, name_or_text(style));
}

async::Task<Value> load_visual_style() {
  std::shared_ptr<platform::Preferences> store = co_await instance();
  co_return text_or_nil(store->get_string(kVisualStyleKey));
}

// Both parts go in without escaping, and empty ones are not refused here; the operations below
// check both_present() first.
std::string host_frame_override_key(const Value& user_id, const Value& location_name) {
  return "zorva.account." + user_id_text(user_id) + ".frame.location." + util::str(location_name);
}

async::Task<void> save_host_frame_override(Value user_id, Value location_name, Value frame) {
  if (!both_present(user_id, location_name)) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  MapBuilder kept;
  // Only top-level nils are dropped: {:a 1 :b nil} is stored as {:a 1}, but a nil inside a nested
  // value stays. A map with nothing but nils is stored as an empty map, which loads as a map and
  // not as nil.
  if (frame.is_map())
    for (const MapEntry& e : frame.entries())
      if (!e.val.is_nil()) kept.assoc(e.key, e.val);
  const Value text_of = frame.is_map() ? std::move(kept).build() : frame;
  store->set_string(host_frame_override_key(user_id, location_name), edn::print(text_of));
}

async::Task<Value> load_host_frame_override(Value user_id, Value location_name) {
  if (!both_present(user_id, location_name)) co_return Value();
  std::shared_ptr<platform::Preferences> store = co_await instance();
  std::optional<std::string> text = store->get_string(host_frame_override_key(user_id, location_name));
  if (!text || util::trim_unicode_white_space(*text).empty()) co_return Value();
  // A frame is a flat map; anything far larger or deeper than one is no frame.
  edn::ReadOptions limits;
  limits.max_depth = 8;
  // Tied to the customization text limit, so a change of that constant moves this bound with it.
  limits.max_bytes = 4 * data_structures::customization::kMaxTextLength;
  // Only the parsing is inside the try, so failures while obtaining or reading the store still
  // reach the caller.
  try {
    co_return edn::read(*text, limits);
  } catch (const Error&) {
    // A remembered frame that cannot be read counts as none.
    co_return Value();
  }
}

async::Task<void> delete_host_frame_override(Value user_id, Value location_name) {
  if (!both_present(user_id, location_name)) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  store->remove(host_frame_override_key(user_id, location_name));
}

}  // namespace zorva::app::state::preferences
