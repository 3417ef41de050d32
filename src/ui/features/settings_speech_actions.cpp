/*
 * Carries the language, recognition-mode and sensitivity choices to the audio object and the app
 * state. Cells are written through the rebuild callback; the two tasks then await the audio call
 * and hand its result or error to the caller.
 */
#include "ui/features/settings_speech_actions.h"

#include <exception>

#include "app/action/transactions_devices.h"
#include "ui/features/settings_audio.h"

namespace zorva::ui::features::settings {

using namespace literals;

Value speech_language_code(const Value& label) { return speech_language_codes().get(label); }

async::Task<Value> select_speech_language(Rebuild rebuild, Value label) {
  rebuild([&] {
    cells().speech_selected_language = label;
    cells().speech_open_dropdown = Value();
  });
  co_return co_await audio().change_speech_language(speech_language_code(label));
}

async::Task<Value> change_local_asr(Rebuild rebuild, bool enabled) {
  rebuild([] { cells().speech_local_asr_changing = true; });
  Value result;
  std::exception_ptr error;
  try {
    result = co_await audio().change_attempt_local_asr(enabled);
  } catch (...) {
    // Held back so that the rebuild below lowers the flag first; rethrowing from here would leave
    // the cell true.
    error = std::current_exception();
  }
  rebuild([] { cells().speech_local_asr_changing = false; });
  if (error) std::rethrow_exception(error);
  co_return result;
}

void set_microphone_sensitivity_ui(const Rebuild& rebuild, const Value& decibels) {
  rebuild([&] { app::state::transactions::set_microphone_sensitivity(decibels); });
}

}  // namespace zorva::ui::features::settings
