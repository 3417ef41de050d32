/*
 * Small helpers for texts, ids, lookup refs and errors, together with the bracket that runs a
 * request inside a playback track change. The bracket keeps errors as exception pointers, because
 * a coroutine cannot await inside a catch handler and closing the change is itself a wait. The
 * stored error is raised only after the clean-up has run.
 */
#include "app/action/transactions_internal.h"

#include <QString>
#include <exception>

#include "app/action/transient.h"
#include "app/audio/playback.h"
#include "app/data/util/text_forms.h"
#include "core/log.h"

namespace zorva::app::state::transactions::internal {

Value scene_ref(const Value& scene_id) { return Value::vector({"scene/id"_kw, scene_id}); }

Value session_ref(const Value& session_id) { return Value::vector({"session/id"_kw, session_id}); }

Value text_or_empty(const Value& v) { return v.is_nil() ? Value("") : v; }

Value no_active_session(std::string_view message) { return action_result::failure("no-active-session"_kw, message); }

std::string trimmed_text(const Value& v) { return std::string(util::trim_unicode_white_space(util::str(v))); }

std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

std::string upper(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUpper().toStdString();
}

bool is_present_id(const Value& id) {
  if (id.is_string()) return !id.as_string().empty();
  return id.truthy();
}

// Call it inside a catch block; elsewhere std::current_exception() is null.
std::string current_error_text() { return log::describe(std::current_exception()); }

}  // namespace zorva::app::state::transactions::internal

namespace zorva::app::state::transactions::internal {

Value as_vector(const Value& v) {
  if (v.is_vector()) return v;
  VectorBuilder out;
  const Value items = v.seq();
  if (!items.is_nil())
    for (const Value& x : items.items()) out.conj(x);
  return std::move(out).build();
}

}  // namespace zorva::app::state::transactions::internal

namespace zorva::app::state::transactions::internal {

// `start` is taken by value, so it lives in the coroutine frame during the wait. Calling it inside
// the try also catches what it throws before returning a future.
async::Task<std::exception_ptr> caught(std::function<async::Future<void>()> start) {
  try {
    co_await start();
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

async::Task<Value> submit_in_track_change(std::function<async::Task<Value>()> submit, TrackChangeOptions options) {
  std::exception_ptr error;
  Value result;
  try {
    // If opening fails, `submit` is never called, yet the change is still closed below.
    if (options.bracket) co_await audio::playback::prepare_track_change(options.location_transition);
    auto submitting = submit();
    result = co_await submitting;
  } catch (...) {
    error = std::current_exception();
  }
  if (options.bracket) {
    auto finishing = caught([] { return audio::playback::finish_track_change(); });
    std::exception_ptr finish_error = co_await finishing;
    // An error from the submission wins; one from closing is reported only when the submission
    // succeeded.
    if (!error) error = finish_error;
  }
  if (options.settle) action::transient::settle();
  if (error) std::rethrow_exception(error);
  co_return result;
}

}  // namespace zorva::app::state::transactions::internal
