/*
 * Fills the microphone and output pickers of the speech settings and keeps them current as devices
 * come and go. A refresh lists the targets twice, with and without the extra devices: one list is
 * shown, and comparing the two tells whether the filter hides something. A first load also shows
 * the loading state and migrates stored devices, while a relist does neither.
 * follow_device_topology reports which role changed, and relist_role turns such reports into
 * relists that do not overlap within a role. The results go into the shared cells through rebuild.
 */
#include "ui/features/settings_devices.h"

#include <set>
#include <string>
#include <utility>

#include "app/api/audio/device_state.h"
#include "app/api/audio/microphone.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/log.h"
#include "ui/features/settings_audio.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace device_state = api::audio::device_state;
using audio::AudioTargetRef;

bool signed_in() { return app::state::queries::is_authenticated() == Value(true); }

Value ids_of(const Value& options) {
  Value ids = Value::set();
  for (const Value& o : options.items()) ids = std::move(ids).conj(o.get("selection-id"_kw));
  return ids;
}

// The key of the first active output target of the list; else the runtime's selected key; else
// the system default route.
Value selected_output_target_key(const std::vector<AudioTargetRef>& targets) {
  for (const AudioTargetRef& t : targets) {
    // Empty references and targets of the other role are passed over, so a mixed list is accepted.
    if (t && t->role() == audio::AudioRole::output && t->isActive()) return Value(t->key());
  }
  if (auto key = audio().current_output_snapshot().selectedTargetKey) return Value(*key);
  // May name a route that is not in the list; the caller checks the key against the listed ids
  // before using it.
  return Value("route:default");
}

}  // namespace

async::Task<void> refresh_speech_microphones(Rebuild rebuild, Value options) {
  const bool relist = options.get("relist?"_kw).truthy();
  if (!relist) {
    rebuild([] {
      cells().speech_microphone_loading = true;
      cells().speech_microphone_error = Value();
    });
  }
  // Read once, before the waits, so that both listings and the choice between them rest on the
  // same setting even if the user switches it meanwhile.
  const bool show_all = cells().show_all_input_devices;
  const InputDeviceListing shown = co_await audio().list_input_devices(show_all);
  const InputDeviceListing other = co_await audio().list_input_devices(!show_all);
  // With show_all false, the first listing is the filtered one and the second the full one; with
  // true they swap. The comparison below needs them in this order.
  const auto& filtered = show_all ? other.devices : shown.devices;
  const auto& unfiltered = show_all ? shown.devices : other.devices;
  const bool hidden = has_additional_targets(filtered, unfiltered);
  // Uses the full list, so a stored device that the filter hides can still be matched. It runs
  // before the stored id is read, because the migration may change that id.
  if (!relist) co_await audio().migrate_microphone_device(unfiltered);
  const Value preferred = api::audio::microphone::preferred_target_key();
  const Value stored = stored_microphone_id();
  Value listed = device_state::options_for_role(audio::AudioRole::input, shown.devices);
  if (!listed.empty()) {
    // The preferred label describes the preferred target, so it is borrowed only when the stored
    // id is that same target; otherwise the missing entry gets its general title.
    const Value label =
        (!stored.is_nil() && stored == preferred) ? api::audio::microphone::preferred_target_label() : Value();
    listed = with_missing_option(listed, stored, label);
  }
  // A stored choice wins even when it is not connected. With none stored and a, b listed, a is
  // selected; with nothing listed, nil.
  const Value next = !stored.is_nil() ? stored : (listed.empty() ? Value() : listed.nth(0).get("selection-id"_kw));
  // The user may have signed out during the waits; the results are then not written.
  if (!signed_in()) co_return;
  const Value error = shown.result.get("error"_kw).get("message"_kw);
  rebuild([&] {
    Cells& c = cells();
    c.speech_microphone_loading = false;
    c.speech_input_has_additional_devices = hidden;
    // An empty listing does not wipe a picker that already has options: these and the selection
    // stay. Only a picker with no options gets the listing's own error, or the general text.
    if (!listed.empty()) {
      c.speech_microphone_options = listed;
      c.speech_selected_microphone = next;
      c.speech_microphone_error = Value();
    } else if (c.speech_microphone_options.empty()) {
      c.speech_microphone_options = Value::vector();
      c.speech_selected_microphone = Value();
      c.speech_microphone_error = error.is_string() ? error : Value("No microphone devices found.");
    }
  });
}

async::Task<void> refresh_speech_outputs(Rebuild rebuild, Value options) {
  const bool relist = options.get("relist?"_kw).truthy();
  if (!relist) {
    rebuild([] {
      cells().speech_output_loading = true;
      cells().speech_output_error = Value();
    });
  }
  // Declared outside the try, because the final rebuild writes both the successful and the failed
  // outcome from them.
  bool failed = false;
  bool hidden = false;
  Value listed;
  Value next;
  try {
    const bool show_all = cells().show_all_output_devices;
    const std::vector<AudioTargetRef> shown = co_await audio().list_output_targets(show_all);
    const std::vector<AudioTargetRef> other = co_await audio().list_output_targets(!show_all);
    const auto& filtered = show_all ? other : shown;
    const auto& unfiltered = show_all ? shown : other;
    hidden = has_additional_targets(filtered, unfiltered);
    if (!relist) co_await audio().migrate_output_device(app::state::queries::current_user_id(), unfiltered);
    listed = device_state::options_for_role(audio::AudioRole::output, shown);
    const Value ids = ids_of(listed);
    Value candidate = cells().speech_selected_output;
    // The runtime's selected key replaces the cell's value unless a selection is under way; then
    // the user's pending choice is kept, as the runtime may still report the earlier one.
    if (!cells().speech_output_selecting) {
      if (auto key = audio().current_output_snapshot().selectedTargetKey) candidate = Value(*key);
    }
    // Only a listed id can be selected. If the candidate is gone, the active target is tried, then
    // the runtime's key, then "route:default"; if the key so found is not listed either, next
    // stays nil.
    if (ids.contains(candidate)) {
      next = candidate;
    } else if (const Value fallback = selected_output_target_key(shown); ids.contains(fallback)) {
      next = fallback;
    }
  } catch (...) {
    failed = true;
    // The failure is logged and shown as a text, not passed to the caller, so a relist loop treats
    // this pass as finished.
    log::failure("Output devices could not be listed.", "refresh-speech-outputs", std::current_exception());
  }
  if (!signed_in()) co_return;
  rebuild([&] {
    Cells& c = cells();
    c.speech_output_loading = false;
    c.speech_output_has_additional_devices = failed ? false : hidden;
    // Unlike the microphones, a failed or empty output listing clears the earlier options and
    // selection.
    if (failed) {
      c.speech_output_options = Value::vector();
      c.speech_selected_output = Value();
      c.speech_output_error = "Output devices could not be listed.";
    } else if (!listed.empty()) {
      c.speech_output_options = listed;
      c.speech_selected_output = next;
      c.speech_output_error = Value();
    } else {
      c.speech_output_options = Value::vector();
      c.speech_selected_output = Value();
      c.speech_output_error = "No output devices found.";
    }
  });
}

// Makes sure a selected id has an entry to show. Options a, b with id c become a, b, c, the last
// marked missing; a nil id or one already present leaves the options as they are. Options that are
// not sequential count as empty.
Value with_missing_option(const Value& options, const Value& id, const Value& label) {
  std::vector<Value> out;
  if (options.is_sequential()) out.assign(options.items().begin(), options.items().end());
  if (id.is_nil()) return Value::vector(std::move(out));
  for (const Value& o : out)
    if (o.get("selection-id"_kw) == id) return Value::vector(std::move(out));
  const bool named = label.is_string() && !label.as_string().empty();
  out.push_back(Value::map({{"selection-id"_kw, id},
                            {"title"_kw, named ? label : Value("Unavailable device")},
                            {"subtitle"_kw, "Selected, not connected"},
                            {"missing?"_kw, true},
                            {"persistable?"_kw, true}}));
  return Value::vector(std::move(out));
}

// Tests one direction only: does the second list have a key the first lacks? {a, b} against {a, b,
// c} gives true, {a, b} against {a} false. Targets without a key are ignored on both sides.
bool has_additional_targets(const std::vector<AudioTargetRef>& targets, const std::vector<AudioTargetRef>& other) {
  std::set<std::string> keys;
  for (const AudioTargetRef& t : targets)
    if (auto k = device_state::target_key(t)) keys.insert(*k);
  for (const AudioTargetRef& t : other) {
    auto k = device_state::target_key(t);
    if (k && !keys.count(*k)) return true;
  }
  return false;
}

// Runs at most one relist per role. A role is absent from the map when idle, "running" during a
// pass, and "dirty" when asked for again meanwhile. Three requests during one pass cause one
// further pass, not three, and those callers return at once without waiting for it.
async::Task<void> relist_role(Rebuild rebuild, Value role) {
  if (cells().relisting.contains(role)) {
    cells().relisting = std::move(cells().relisting).assoc(role, "dirty"_kw);
    co_return;
  }
  cells().relisting = std::move(cells().relisting).assoc(role, "running"_kw);
  const Value relist = Value::map({{"relist?"_kw, true}});
  try {
    for (;;) {
      if (role == "input"_kw) {
        co_await refresh_speech_microphones(rebuild, relist);
      } else {
        co_await refresh_speech_outputs(rebuild, relist);
      }
      // No wait lies between this test and the removal of the entry, so a request cannot slip in
      // between and be lost.
      if (cells().relisting.get(role) != "dirty"_kw) break;
      // Reset before the next pass, so that a request arriving during that pass is noticed in
      // turn.
      cells().relisting = std::move(cells().relisting).assoc(role, "running"_kw);
    }
  } catch (...) {
    // Without this removal a failed pass would leave the role marked, and later requests would
    // only set the mark and never list.
    cells().relisting = std::move(cells().relisting).dissoc(role);
    throw;
  }
  cells().relisting = std::move(cells().relisting).dissoc(role);
}

async::Subscription follow_device_topology(std::function<void(const Value& role)> on_role) {
  return audio().device_topology_events().listen([on_role = std::move(on_role)](const audio::AudioTopologyEvent& e) {
    // Passes on just the role, in the keywords relist_role takes; any role other than input is
    // reported as output.
    on_role(e.role == audio::AudioRole::input ? "input"_kw : "output"_kw);
  });
}

}  // namespace zorva::ui::features::settings
