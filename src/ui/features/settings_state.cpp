/*
 * Holds the settings screen's state, fits it to the signed-in user and flattens it into the map
 * that the sections draw from. sync_settings_local_state has to run before view_state for the map
 * to reflect a new user. It also clears the once-flag of ensure_speech_microphones_initialized,
 * which then loads that user's flags and lists the devices again. Microphone permission is tracked
 * apart from this, and its return triggers a relisting. The language lookups and the picker's list
 * are all built from one table of rows, so they cannot drift apart.
 */
#include "ui/features/settings_state.h"

#include <utility>
#include <vector>

#include "app/api/audio/microphone.h"
#include "app/data/config_defaults.h"
#include "app/state/preferences.h"
#include "app/styles/visual_style.h"
#include "ui/basics/general.h"
#include "ui/features/settings_audio.h"
#include "ui/features/settings_devices.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;

Value text_of(const Value& v) { return Value(app::styles::visual_style::display_label(v)); }

// The order here is the order in the picker. Labels and codes must each be unique, since both
// serve as map keys: with a repeated code, the later row's label would replace the earlier one in
// the code-to-label table.
const std::vector<std::pair<const char*, const char*>>& language_rows() {
  static const std::vector<std::pair<const char*, const char*>> rows = {
      {"Auto-detect", ""},  {"English", "en"},  {"French", "fr"},     {"German", "de"},     {"Italian", "it"},
      {"Spanish", "es"},    {"Arabic", "ar"},   {"Bengali", "bn"},    {"Bulgarian", "bg"},  {"Chinese", "zh"},
      {"Croatian", "hr"},   {"Czech", "cs"},    {"Danish", "da"},     {"Dutch", "nl"},      {"Estonian", "et"},
      {"Finnish", "fi"},    {"Greek", "el"},    {"Hebrew", "he"},     {"Hindi", "hi"},      {"Hungarian", "hu"},
      {"Indonesian", "id"}, {"Japanese", "ja"}, {"Korean", "ko"},     {"Latvian", "lv"},    {"Lithuanian", "lt"},
      {"Norwegian", "no"},  {"Polish", "pl"},   {"Portuguese", "pt"}, {"Romanian", "ro"},   {"Russian", "ru"},
      {"Serbian", "sr"},    {"Slovak", "sk"},   {"Slovenian", "sl"},  {"Swahili", "sw"},    {"Swedish", "sv"},
      {"Thai", "th"},       {"Turkish", "tr"},  {"Ukrainian", "uk"},  {"Vietnamese", "vi"},
  };
  return rows;
}

// Label -> code, or code -> label.
Value language_table(bool by_label) {
  Value m = Value::map();
  for (const auto& [label, code] : language_rows())
    m = by_label ? std::move(m).assoc(Value(label), Value(code)) : std::move(m).assoc(Value(code), Value(label));
  return m;
}

// The first option with the id wins. A nil result does not tell an absent option from one without
// a title, which is why view_state also asks has_option.
Value title_of_option(const Value& options, const Value& id) {
  if (id.is_nil() || !options.is_sequential()) return Value();
  for (const Value& o : options.items())
    if (o.get("selection-id"_kw) == id) return o.get("title"_kw);
  return Value();
}

// Unlike title_of_option, this does not turn a nil id away: an option whose own :selection-id is
// nil counts as a match.
bool has_option(const Value& options, const Value& id) {
  if (!options.is_sequential()) return false;
  for (const Value& o : options.items())
    if (o.get("selection-id"_kw) == id) return true;
  return false;
}

}  // namespace

Cells& cells() {
  static Cells c;
  return c;
}

Ref<app::state::Cell> change_sensitivity_drag() {
  static Ref<app::state::Cell> cell = app::state::make_cell(Value::map());
  return cell;
}

const Value& category_order() {
  static const Value order = Value::vector({"account"_kw, "speech-recognition"_kw, "session-management"_kw,
                                            "customization"_kw, "help-feedback"_kw, "admin"_kw})
                                 .make_immortal();
  return order;
}

void sync_settings_local_state(const Value& args) {
  Cells& c = cells();
  const Value user = args.get("current-user-id"_kw);
  const Value name = text_of(args.get("current-user-display-name"_kw));
  // The stored id starts as nil, so the first build with a signed-in user takes this branch too,
  // over cells that mostly still hold their defaults. The speech and account groups each keep
  // their own id, so each reset is decided separately.
  if (c.speech_settings_user_id != user) {
    c.speech_settings_user_id = user;
    c.speech_selected_microphone = Value();
    c.speech_selected_output = Value();
    c.speech_microphone_options = Value::vector();
    c.speech_output_options = Value::vector();
    c.show_all_input_devices = false;
    c.show_all_output_devices = false;
    c.speech_input_has_additional_devices = false;
    c.speech_output_has_additional_devices = false;
    // Lets ensure_speech_microphones_initialized run again; without this the new user would keep
    // the emptied lists and the cleared show-all flags until something else relisted the devices.
    c.speech_microphones_initialized = false;
    c.speech_microphone_error = Value();
    c.speech_output_error = Value();
    c.speech_microphone_failure = Value();
    c.speech_output_failure = Value();
  }
  if (c.account_settings_user_id != user) {
    c.account_settings_user_id = user;
    c.account_display_name_draft = name;
    c.account_display_name_error = Value();
    c.account_display_name_editing = false;
    c.account_display_name_saving = false;
    c.session_settings_message = Value();
  }
  // Both flags must be down, or a build in the middle of typing or saving would overwrite the
  // user's text. After an abandoned edit, the next build puts the given name back. The comparison
  // uses the text_of form, the same form the draft is stored in.
  if (!c.account_display_name_editing && !c.account_display_name_saving && c.account_display_name_draft != name)
    c.account_display_name_draft = name;
  // For example, the code "fr" gives "French". An unknown code gives no string, so the label
  // already on show stays.
  const Value label = speech_language_labels().get(args.get("speech-language"_kw));
  if (label.is_string() && label != c.speech_selected_language) c.speech_selected_language = label;
}

async::Task<void> ensure_speech_microphones_initialized(Rebuild rebuild, Value user_id) {
  // Holding this reference across the waits below is sound because the cells are a function-local
  // static that outlives the task.
  Cells& c = cells();
  if (c.speech_microphones_initialized) co_return;
  // Set before the first wait, so that a build calling this again while the settings are still
  // loading returns at once instead of starting a second listing.
  c.speech_microphones_initialized = true;
  const Value stored = co_await app::state::preferences::load_account_speech_device_settings(user_id);
  // Compared with true rather than tested for truthiness, so a missing entry or a value of another
  // type leaves the flag down.
  c.show_all_input_devices = stored.get("show-all-microphone-devices?"_kw) == Value(true);
  c.show_all_output_devices = stored.get("show-all-output-devices?"_kw) == Value(true);
  co_await refresh_speech_microphones(rebuild);
  co_await refresh_speech_outputs(rebuild);
}

bool sync_microphone_permission(const Rebuild& rebuild, const Value& listening_error,
                                const std::optional<audio::InputRuntimeSnapshot>& snapshot) {
  // Stays empty without a snapshot, so the audio object can tell an unknown readiness from a
  // reported one.
  std::optional<audio::ListeningReadiness> readiness;
  if (snapshot) readiness = snapshot->readiness;
  const bool required = audio().is_microphone_permission_required(listening_error, readiness);
  Cells& c = cells();
  if (required != c.microphone_permission_required) {
    // Worked out from the cell's old value, so it must come before the assignment. Only the step
    // from required to not required counts: the cell starts false, so a first call with permission
    // already granted relists nothing.
    const bool lifted = c.microphone_permission_required && !required;
    c.microphone_permission_required = required;
    // Not awaited: the relisting commits through the rebuild callback when it ends.
    if (lifted) refresh_speech_microphones(rebuild, Value::map({{"relist?"_kw, true}}));
  }
  return required;
}

Value stored_microphone_id() {
  const Cells& c = cells();
  // While a choice is being applied, only the cell counts. view_state passes this result on as
  // :microphone-pending-key, which has to name the device being chosen and not the preference.
  if (!c.speech_microphone_selecting) {
    Value preferred = api::audio::microphone::preferred_target_key();
    if (!preferred.is_nil()) return preferred;
  }
  return c.speech_selected_microphone;
}

Value view_state() {
  const Cells& c = cells();
  // Read once and used for the filter, the id, the label and the pending key, so that these four
  // entries of the map agree with each other.
  const Value stored = stored_microphone_id();
  std::vector<Value> microphones;
  if (c.speech_microphone_options.is_sequential()) {
    // An option marked :missing? is kept only if it is the stored choice, so an absent device that
    // is still selected keeps its row and title. With "a" stored and the options a (missing), b
    // (missing) and c, the list becomes a and c.
    for (const Value& o : c.speech_microphone_options.items())
      if (!(o.get("missing?"_kw).truthy() && o.get("selection-id"_kw) != stored)) microphones.push_back(o);
  }
  const Value microphone_options = Value::vector(std::move(microphones));
  // There are three outcomes. A selected output that is listed gives its own title; one that is
  // not listed gives "System Default" if there are other outputs; with no outputs at all the label
  // is nil.
  Value output_label = title_of_option(c.speech_output_options, c.speech_selected_output);
  if (!has_option(c.speech_output_options, c.speech_selected_output))
    output_label = c.speech_output_options.empty() ? Value() : Value("System Default");
  // A selected category outside category_order goes out as nil, so the sections receive either one
  // of the listed keywords or nothing.
  bool known_category = false;
  for (const Value& k : category_order().items()) known_category = known_category || k == c.selected_category;
  return Value::map({
      {"display-name"_kw, c.account_display_name_draft},
      {"display-name-editing?"_kw, c.account_display_name_editing},
      {"display-name-error"_kw, c.account_display_name_error},
      {"sign-out-confirm-visible?"_kw, c.sign_out_confirm_visible},
      {"sign-out-confirm-seq"_kw, c.sign_out_confirm_seq},
      {"export-running?"_kw, c.account_export_running},
      {"export-message"_kw, c.account_export_message},
      {"session-settings-message"_kw, c.session_settings_message},
      {"selected-category"_kw, known_category ? c.selected_category : Value()},
      {"selected-language"_kw, c.speech_selected_language},
      {"open-dropdown"_kw, c.speech_open_dropdown},
      {"speech-local-asr-changing?"_kw, c.speech_local_asr_changing},
      {"microphone-options"_kw, microphone_options},
      {"selected-microphone-id"_kw, stored},
      {"selected-microphone-label"_kw, title_of_option(microphone_options, stored)},
      {"microphone-pending-key"_kw, c.speech_microphone_selecting ? stored : Value()},
      {"microphone-selecting?"_kw, c.speech_microphone_selecting},
      {"microphone-loading?"_kw, c.speech_microphone_loading},
      {"microphone-error"_kw, c.speech_microphone_error},
      {"microphone-failure"_kw, c.speech_microphone_failure},
      {"input-has-additional-devices?"_kw, c.speech_input_has_additional_devices},
      {"show-all-input-devices?"_kw, c.show_all_input_devices},
      {"output-options"_kw, c.speech_output_options},
      {"selected-output-id"_kw, c.speech_selected_output},
      {"selected-output-label"_kw, output_label},
      {"output-pending-key"_kw, c.speech_output_selecting ? c.speech_selected_output : Value()},
      {"output-selecting?"_kw, c.speech_output_selecting},
      {"output-loading?"_kw, c.speech_output_loading},
      {"output-error"_kw, c.speech_output_error},
      {"output-failure"_kw, c.speech_output_failure},
      {"output-has-additional-devices?"_kw, c.speech_output_has_additional_devices},
      {"show-all-output-devices?"_kw, c.show_all_output_devices},
      {"shared-device-confirmation"_kw, c.speech_shared_device_confirmation},
  });
}

const Value& speech_language_codes() {
  static const Value table = language_table(true).make_immortal();
  return table;
}

const Value& speech_language_labels() {
  static const Value table = language_table(false).make_immortal();
  return table;
}

const Value& speech_language_options() {
  // Taken from the rows rather than from the keys of speech_language_codes, so the display order
  // does not depend on how a map orders its keys.
  static const Value labels =
      [] {
        std::vector<Value> out;
        for (const auto& row : language_rows()) out.emplace_back(row.first);
        return Value::vector(std::move(out));
      }()
          .make_immortal();
  return labels;
}

const Value& help_feedback_links() {
  namespace d = api::config::defaults;
  static const Value links =
      [] {
        auto link = [](const char* label, const char* url) {
          return Value::map({{"label"_kw, label}, {"url"_kw, url}});
        };
        // Two entries share the contact address, so the label, not the address, is what tells the
        // links apart.
        return Value::vector({link("Join Discord", d::kHelpCommunityUrl), link("Feedback", d::kHelpFeedbackUrl),
                              link("Contact Us", d::kHelpContactUrl),
                              link("Submit Your Art & Music", d::kHelpContactUrl), link("Roadmap", d::kHelpRoadmapUrl),
                              link("Credits", d::kHelpCreditsUrl)});
      }()
          .make_immortal();
  return links;
}

Element settings_copy(const Value& text, const Value& options) {
  const Value color = options.get("color"_kw);
  const Value size = options.get("font-size"_kw);
  // The 64-bit type keeps 0xFFFFFFFF a positive number; as a signed 32-bit value it would read as
  // -1. A colour is replaced only when nil, whereas a size of any non-number type falls back to
  // 14.
  Value style = Value::map({{"color"_kw, color.is_nil() ? Value(std::int64_t{0xFFFFFFFF}) : color},
                            {"size"_kw, size.is_number() ? size.as_number() : 14.0}});
  // Weight, line height, line limit and ellipsis are added only when given, so an absent one is
  // left to outlined_label instead of being passed as nil.
  if (const Value w = options.get("font-weight"_kw); !w.is_nil()) style = std::move(style).assoc("weight"_kw, w);
  if (const Value h = options.get("height"_kw); h.is_number())
    style = std::move(style).assoc("line-height"_kw, h.as_number());
  Value label_options = Value::map();
  if (const Value m = options.get("max-lines"_kw); !m.is_nil())
    label_options = std::move(label_options).assoc("max-lines"_kw, m);
  if (const Value e = options.get("ellipsis"_kw); e.truthy())
    label_options = std::move(label_options).assoc("ellipsis"_kw, e);
  return basics::general::outlined_label(text_of(text), style, label_options);
}

bool is_mobile_web(bool web, const Value& platform) {
  return web && (platform == "ios"_kw || platform == "android"_kw);
}

// The false given for web settles the result by itself; the platform is then not compared.
bool is_mobile_web() { return is_mobile_web(false, "linux"_kw); }

}  // namespace zorva::ui::features::settings
