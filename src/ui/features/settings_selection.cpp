/*
 * Applies a chosen microphone or output device, and holds the choice back when the pairing check
 * finds a Bluetooth conflict between the two roles. A choice that goes ahead is shown in the cells
 * at once, then awaited; a refused microphone change or a failed output change puts the old
 * selection back. A held-back choice waits in the cells as a record, which supplies the prompt's
 * text and which confirm_shared_device turns into a choice that skips the check. The pickers and
 * the show-all toggles share the same cells and list the devices again through the rebuild
 * callback.
 */
#include "ui/features/settings_selection.h"

#include <exception>
#include <string>
#include <utility>

#include "app/action/transactions_devices.h"
#include "app/api/audio/device_state.h"
#include "app/data/action_result.h"
#include "app/state/preferences.h"
#include "core/log.h"
#include "ui/features/settings_audio.h"
#include "ui/features/settings_devices.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace device_state = api::audio::device_state;

constexpr const char* kMicrophoneFailed = "Microphone could not be changed.";
constexpr const char* kOutputFailed = "Output device could not be changed.";

// Compares with true instead of testing truthiness, so nil options, the default argument, still go
// through the check.
bool is_confirmed(const Value& selection_options) { return selection_options.get("confirmed?"_kw) == Value(true); }

// For choices made from the prompt or the system picker. Without it a same-device choice would be
// held back again each time the user confirmed it.
Value confirmed() { return Value::map({{"confirmed?"_kw, true}}); }

// Needs a non-null exception. The fallback covers an empty what() and anything not derived from
// std::exception. The text is copied into the result before the exception can go away.
std::string error_text(std::exception_ptr e, const char* fallback) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    if (*ex.what() != '\0') return ex.what();
  } catch (...) {
  }
  return fallback;
}

// The key is the :selection-id that was tried, not the one that was put back.
Value failure_record(const Value& key, const Value& reason, const audio::AudioBindingRef& binding) {
  return Value::map({{"key"_kw, key}, {"reason"_kw, reason}, {"binding"_kw, binding_value(binding)}});
}

}  // namespace

// The arguments are taken by value because the coroutine goes on using them after a wait, when
// references to the caller's temporaries could dangle.
async::Task<Value> select_speech_microphone(Rebuild rebuild, Value option, Value selection_options) {
  Cells& c = cells();
  if (c.speech_microphone_selecting) co_return Value();
  // Checked before the selecting flag is set, so a held-back choice leaves the flag clear and the
  // prompt's answer can start it.
  if (!is_confirmed(selection_options) && is_shared_device_confirmation_needed(rebuild, "input"_kw, option))
    co_return Value();
  c.speech_microphone_selecting = true;
  const Value chosen = option.get("selection-id"_kw);
  // Read before the rebuild below overwrites the cell; it is what a refused change restores.
  const Value previous = c.speech_selected_microphone;
  Value result;
  std::exception_ptr error;
  try {
    rebuild([&] {
      cells().speech_selected_microphone = chosen;
      cells().speech_microphone_failure = Value();
      cells().speech_shared_device_confirmation = Value();
    });
    result = co_await audio().change_microphone(chosen, option.get("label"_kw), option.get("persistable?"_kw).truthy());
    // A refusal arrives as a result without a truthy :success, not as an exception. Its own
    // message is used when that is a string.
    if (!result.get("success"_kw).truthy()) {
      const Value message = result.get("error"_kw).get("message"_kw);
      const Value reason = message.is_string() ? message : Value(kMicrophoneFailed);
      const audio::AudioBindingRef binding = audio().current_input_snapshot().binding;
      rebuild([&] {
        cells().speech_selected_microphone = previous;
        cells().speech_microphone_failure = failure_record(chosen, reason, binding);
      });
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Runs after success, refusal and exception alike, and before the rethrow. A flag left set would
  // make later microphone choices return at once.
  rebuild([] { cells().speech_microphone_selecting = false; });
  if (error) std::rethrow_exception(error);
  co_return result;
}

// Unlike the microphone change, this completes normally after a failure, so a caller that must
// know the outcome reads speech_output_failure.
async::Task<void> select_speech_output(Rebuild rebuild, Value option, Value selection_options) {
  Cells& c = cells();
  if (c.speech_output_selecting) co_return;
  if (!is_confirmed(selection_options) && is_shared_device_confirmation_needed(rebuild, "output"_kw, option)) co_return;
  c.speech_output_selecting = true;
  const Value chosen = option.get("selection-id"_kw);
  const Value previous = c.speech_selected_output;
  std::exception_ptr error;
  try {
    rebuild([&] {
      cells().speech_selected_output = chosen;
      cells().speech_output_failure = Value();
      cells().speech_shared_device_confirmation = Value();
    });
    const Value selected =
        co_await app::state::transactions::persist_output_device(chosen, option.get("persistable?"_kw).truthy());
    // The cell takes the id that the transaction returned, which replaces the provisional one
    // shown during the wait.
    rebuild([&] { cells().speech_selected_output = selected; });
  } catch (...) {
    error = std::current_exception();
  }
  // The error stops here: the failure record tells the user.
  if (error) {
    const Value reason(error_text(error, kOutputFailed));
    const audio::AudioBindingRef binding = audio().current_output_snapshot().binding;
    rebuild([&] {
      cells().speech_selected_output = previous;
      cells().speech_output_failure = failure_record(chosen, reason, binding);
    });
  }
  rebuild([] { cells().speech_output_selecting = false; });
}

bool is_shared_device_confirmation_needed(const Rebuild& rebuild, const Value& role, const Value& option) {
  const Cells& c = cells();
  const bool input = role == "input"_kw;
  // The other side is the current selection of the opposite role: the selected output for a
  // microphone choice, the stored microphone for an output choice.
  const Value other = input ? selected_option(c.speech_output_options, c.speech_selected_output)
                            : selected_option(c.speech_microphone_options, stored_microphone_id());
  const Value pairing = shared_device_pairing(role, option, other);
  if (pairing.is_nil()) return false;
  // The record carries the output side whichever role was chosen, because shared_device_message
  // reads the Bluetooth name from it.
  const Value output = device_state::effective_option(input ? other : option, c.speech_output_options);
  const Value record =
      Value::map({{"pairing"_kw, pairing}, {"option"_kw, option}, {"role"_kw, role}, {"output"_kw, output}});
  // The lambda refers to a local, so the callback has to run it before returning.
  rebuild([&] { cells().speech_shared_device_confirmation = record; });
  return true;
}

// Puts the two options into input and output order, whichever was chosen, then classifies them.
// For role :output, the chosen option becomes out_side and the other one in_side. A nil result
// means that nothing needs confirming.
Value shared_device_pairing(const Value& role, const Value& chosen, const Value& other, const Value& context) {
  const Value inputs = context.get("input-options"_kw);
  const Value outputs = context.get("output-options"_kw);
  const bool mobile = context.get("mobile?"_kw).truthy();
  Value in_side = chosen;
  // With no known output, a microphone is compared with the default output. An output choice with
  // no known microphone keeps a nil input side.
  Value out_side = other.is_nil() ? device_state::default_option(outputs) : other;
  if (role != "input"_kw) {
    in_side = other;
    out_side = chosen;
  }
  if (!context.get("mobile-web?"_kw).truthy()) {
    in_side = device_state::effective_option(in_side, inputs);
    out_side = device_state::effective_option(out_side, outputs);
  }
  const Value pairing = device_state::bluetooth_pairing(in_side, out_side);
  if (pairing == "same-device"_kw) return pairing;
  // Two different Bluetooth devices count as a conflict on the mobile layout alone; on the desktop
  // the choice goes ahead.
  if (pairing == "other-device"_kw) return mobile ? pairing : Value();
  return mobile ? device_state::system_default_output_pairing(in_side, out_side) : Value();
}

// With :mobile? false, the one pairing that can come back non-nil is :same-device.
Value shared_device_pairing(const Value& role, const Value& chosen, const Value& other) {
  const Cells& c = cells();
  // The desktop layout: never the mobile one on this build.
  return shared_device_pairing(role, chosen, other,
                               Value::map({{"input-options"_kw, c.speech_microphone_options},
                                           {"output-options"_kw, c.speech_output_options},
                                           {"mobile?"_kw, false},
                                           {"mobile-web?"_kw, is_mobile_web()}}));
}

Value selected_option(const Value& options, const Value& id) {
  if (!options.is_sequential()) return Value();
  for (const Value& o : options.items())
    if (o.get("selection-id"_kw) == id) return o;
  return Value();
}

void toggle_speech_dropdown(const Rebuild& rebuild, const Value& picker) {
  // Worked out before the rebuild, which changes the cell it compares with. Closing a picker
  // therefore starts no listing.
  const bool opening = picker != cells().speech_open_dropdown;
  rebuild([&] {
    Cells& c = cells();
    c.speech_open_dropdown = c.speech_open_dropdown == picker ? Value() : picker;
  });
  // Started, not awaited: each listing commits through the callback when it ends.
  if (opening && picker == "microphone"_kw) refresh_speech_microphones(rebuild);
  if (opening && picker == "output"_kw) refresh_speech_outputs(rebuild);
}

async::Task<void> toggle_show_all_input_devices(Rebuild rebuild, Value user_id) {
  const bool show_all = !cells().show_all_input_devices;
  cells().show_all_input_devices = show_all;
  // The flag is already flipped and saved when the listing starts. The second argument tells the
  // two toggles apart: true for inputs, false for outputs.
  co_await app::state::preferences::save_show_all_audio_devices(user_id, true, show_all);
  co_await refresh_speech_microphones(rebuild);
}

async::Task<void> toggle_show_all_output_devices(Rebuild rebuild, Value user_id) {
  const bool show_all = !cells().show_all_output_devices;
  cells().show_all_output_devices = show_all;
  co_await app::state::preferences::save_show_all_audio_devices(user_id, false, show_all);
  co_await refresh_speech_outputs(rebuild);
}

async::Task<void> show_system_output_picker(Rebuild rebuild) {
  if (cells().speech_output_selecting) co_return;
  try {
    const bool chose = co_await audio().show_system_output_picker();
    if (!chose) co_return;
    const Value fallback = device_state::default_option(cells().speech_output_options);
    if (fallback.is_nil()) co_return;
    // If the default is already selected, choosing it again would change nothing in the cells, so
    // the outputs are listed again with :relist? instead.
    if (fallback.get("selection-id"_kw) == cells().speech_selected_output) {
      const Value relist = Value::map({{"relist?"_kw, true}});
      co_await refresh_speech_outputs(rebuild, relist);
    } else {
      // select_speech_output tests its flag again, which matters because another choice may have
      // started while the system picker was open.
      co_await select_speech_output(rebuild, fallback, confirmed());
    }
  } catch (...) {
    log::write(std::string("Output picker failed: ") + log::describe(std::current_exception()));
  }
}

// The empty list is ruled out first; otherwise the loop would find no counterexample and the
// notice would appear with no options.
Value output_notice(const Value& options, bool web, const Value& platform) {
  if (!is_mobile_web(web, platform) || !options.is_sequential() || options.empty()) return Value();
  for (const Value& o : options.items())
    if (!o.get("default-route?"_kw).truthy()) return Value();
  return Value("This browser plays through the phone's current output.");
}

Value output_notice(const Value& options) { return output_notice(options, false, "linux"_kw); }

std::string shared_device_message(const Value& record) {
  const Value names = record.get("output"_kw).get("bluetooth-device-names"_kw);
  std::string device = "your Bluetooth device";
  if (names.is_sequential() && !names.empty() && names.nth(0).is_string())
    device = std::string(names.nth(0).as_string());
  const Value pairing = record.get("pairing"_kw);
  if (pairing == "same-device"_kw) {
    return "Listening on " + device +
           "'s microphone switches it to call audio, so music and ambience will sound worse while Zorva is "
           "listening. For full quality, use a different microphone. Would you like to continue?";
  }
  if (pairing == "possible-same-device"_kw) {
    return "If this Bluetooth device also plays Zorva's audio, listening on its microphone switches it to call "
           "audio, which lowers the quality of music and ambience or moves playback to the phone. Would you like "
           "to continue?";
  }
  // Names the side that will move, not the one that was chosen: a record with role :input offers
  // to switch the output.
  return std::string("Cannot use two Bluetooth devices at the same time. Would you like to switch ") +
         (record.get("role"_kw) == "input"_kw ? "output" : "input") + " to the system default?";
}

// Does nothing without a record, so a second answer to the same prompt has no effect. The record
// is copied first because the cell is cleared before the first wait.
async::Task<Value> confirm_shared_device(Rebuild rebuild) {
  const Value record = cells().speech_shared_device_confirmation;
  if (record.is_nil()) co_return Value();
  rebuild([] { cells().speech_shared_device_confirmation = Value(); });
  const bool input = record.get("role"_kw) == "input"_kw;
  // The other side moves first, so that the two Bluetooth devices are not in use together. With no
  // default to move to, the held-back choice is dropped.
  if (record.get("pairing"_kw) == "other-device"_kw) {
    if (input) {
      const Value fallback = device_state::default_option(cells().speech_output_options);
      if (fallback.is_nil()) co_return Value();
      co_await select_speech_output(rebuild, fallback, confirmed());
      // select_speech_output reports its errors through this cell alone. After a failure the
      // held-back choice is not applied, since the conflict would remain.
      if (!cells().speech_output_failure.is_nil()) co_return Value();
    } else {
      const Value fallback = device_state::default_option(cells().speech_microphone_options);
      if (fallback.is_nil()) co_return Value();
      co_await select_speech_microphone(rebuild, fallback, confirmed());
      if (!cells().speech_microphone_failure.is_nil()) co_return Value();
    }
  }
  if (input) co_return co_await select_speech_microphone(rebuild, record.get("option"_kw), confirmed());
  co_await select_speech_output(rebuild, record.get("option"_kw), confirmed());
  co_return Value();
}

void cancel_shared_device(const Rebuild& rebuild) {
  rebuild([] { cells().speech_shared_device_confirmation = Value(); });
}

}  // namespace zorva::ui::features::settings
