// The orderly close of the speech stream: fence at once, tell the backend which stream and which
// provider generation end, wait for its acknowledgement, then close the socket in every case.
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_loop.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::api::channels::asr_stream {

namespace {

using data_structures::asr_lifecycle::atomic_shutdown_result;

// Wall time in milliseconds, read from the loop's own clock, so it follows whatever clock the
// current loop was given. It only makes generated close request ids distinct; no time limit is
// measured with it.
std::int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             async::Loop::current().clock().wall_now().time_since_epoch())
      .count();
}

// Falls back to `b` even when `b` is itself nil or false, so the caller must handle an empty
// result. Both arguments are evaluated before the choice.
Value first_truthy_of(const Value& a, const Value& b) { return a.truthy() ? a : b; }

// The close request's id goes both beside the error and into it.
Value close_failure(const Value& id, const Value& code, std::string message) {
  return action_result::failure_with_error(
      Value::map({{"close-request-id"_kw, id}, {"code"_kw, code}, {"message"_kw, std::move(message)}}),
      Value::map({{"close-request-id"_kw, id}}));
}

// Handed over by value because the close outlives the call that began it. The snapshot is taken
// before the fence, so the result names the provider that was running when the close began, even
// if the run has moved on by the time it ends.
struct CloseContext {
  Value options;
  Value frame;  // the close request as a map
  Value close_request_id;
  Value run;  // the run snapshot when the close began
};

// The half of the close that may wait. By now the shared record is cleared, so it works only on
// its own copies and a new stream can be opened meanwhile without being touched.
async::Task<Value> finish_close(StreamRecord record, CloseOperation operation, CloseContext context,
                                async::Future<Value> acknowledgement) {
  const Value& id = context.close_request_id;
  Value outcome;
  // The phase is the one copied before the record was cleared. A stream that was still
  // authenticating or had already failed is sent no close request, so there is no acknowledgement
  // to wait for and the outcome is a success marked :already-fenced?.
  if (operation.phase != "active"_kw) {
    outcome = action_result::success(Value::map({{"already-fenced?"_kw, true}, {"close-request-id"_kw, id}}));
  } else {
    std::string failure;
    // Stays false only when something in the try block threw, such as the time limit running out.
    // A send that merely answers false sets its own outcome and still ends with true, so that
    // outcome is not overwritten below.
    bool waited = false;
    try {
      if (!record.send(Value(edn::print(context.frame))).truthy()) {
        outcome = close_failure(id, "asr-close-send-failed"_kw, "The ASR close request could not be sent.");
      } else {
        const async::Future<Value> acknowledged =
            within(acknowledgement, kCloseTimeout, "No acknowledgement of the ASR close request within 15 seconds.");
        outcome = co_await acknowledged;
      }
      waited = true;
    } catch (...) {
      failure = log::describe(std::current_exception());
    }
    if (!waited) outcome = close_failure(id, "asr-close-not-acknowledged"_kw, failure);
  }
  // The outcome's own :fence-status is replaced by "fenced", because this side is fenced whatever
  // the backend said. The backend's answer is read from the untouched outcome and kept apart as
  // :backend-fence-status, which is nil when no acknowledgement came.
  Value result = atomic_shutdown_result(outcome);
  result = std::move(result)
               .assoc("fence-status"_kw, "fenced"_kw)
               .assoc("frontend-fence-status"_kw, "fenced"_kw)
               .assoc("backend-fence-status"_kw, outcome.get("fence-status"_kw))
               .assoc("close-request-id"_kw, id)
               .assoc("provider"_kw, context.run.get("active-provider"_kw))
               .assoc("stream-id"_kw, record.stream_id)
               .assoc("provider-generation"_kw,
                      first_truthy_of(record.provider_generation, context.run.get("provider-generation"_kw)))
               .assoc("discard?"_kw, context.options.get("discard?"_kw) == Value(true))
               .assoc("cleanup-started?"_kw, true)
               .assoc("transport-generation"_kw, record.generation);

  // Comes after the wait because the acknowledgement arrives over this same socket. It is reached
  // after an acknowledgement, a failed send and a timeout alike.
  best_effort::attempt("closing the speech stream's socket", "the socket is ours to forget either way", [&] {
    if (operation.close) operation.close();
  });
  State& st = state();
  // After a failed send or a timeout nobody else has removed this entry. Both keys contain the old
  // generation, so entries of a newer stream stay.
  st.pending_control_requests.erase(Value::vector({record.generation, id}));
  st.close_operations.erase(record.generation);
  // The event carries the closed stream's generation, so a controller that has registered a newer
  // one in the meantime ignores it.
  run_controller().handle_stream_event(Value::map({{"event-type"_kw, "closed"_kw},
                                                   {"transport-generation"_kw, record.generation},
                                                   {"reason"_kw, context.options.get("reason"_kw)}}));
  co_return result;
}

}  // namespace

async::Task<Value> close_asr_stream(Value options) {
  if (!options.is_map()) options = Value::map();
  if (options.get("discard-socket?"_kw).truthy()) co_return discard_asr_socket();

  // From here to the clearing of the record nothing waits: no frame, request or second close can
  // come in between.
  State& st = state();
  // Advanced even when there is no record, because a connect may still be waiting for its socket.
  // If that connect took 4, the counter is now 5; it sees the difference when it resumes, closes
  // its socket and reports asr-stream-stale.
  ++st.asr_stream_generation;
  if (!st.asr_stream) co_return atomic_shutdown_result(Value::map({{"fence-status"_kw, "already-closed"_kw}}));
  // A full copy, since the record is reset below. Its generation is the stream's own number, not
  // the counter just advanced, and everything that follows is keyed by it.
  const StreamRecord record = *st.asr_stream;
  const std::int64_t generation = record.generation;

  // The caller's id is kept if given. Otherwise generation 4 at millisecond 1000 gives
  // "asr-close-4-1000".
  Value close_request_id = options.get("close-request-id"_kw);
  if (!close_request_id.truthy())
    close_request_id = "asr-close-" + std::to_string(generation) + "-" + std::to_string(now_epoch_ms());
  async::Completer<Value> acknowledgement;
  const Value run = run_controller().snapshot();
  // Taken from the record first, then from the run snapshot, then 0, so the request always carries
  // a value.
  Value provider_generation = first_truthy_of(record.provider_generation, run.get("provider-generation"_kw));
  if (!provider_generation.truthy()) provider_generation = 0;
  // The caller's options are the base, so extra keys travel along, while the keys set here
  // override the caller's. A caller's :stream-id counts only when the record has none.
  const Value frame = options.assoc("close-request-id"_kw, close_request_id)
                          .assoc("stream-id"_kw, first_truthy_of(record.stream_id, options.get("stream-id"_kw)))
                          .assoc("provider-generation"_kw, provider_generation)
                          .assoc("transport-generation"_kw, generation)
                          .assoc("intent-key"_kw, "close-asr-stream"_kw);
  CloseOperation operation{close_request_id, generation, record.phase, record.close};

  st.close_operations[generation] = operation;
  fence_pending_requests(generation);
  // After the fence, so that the fence leaves it alone.
  st.pending_control_requests[Value::vector({generation, close_request_id})] =
      PendingRequest{acknowledgement, ++st.next_request_token};
  st.asr_stream.reset();
  // Releases a connect that still waits for its start reply. The record is cleared first, so that
  // connect finds no current stream when it resumes and cannot write the old record back.
  complete_start(record, action_result::failure("asr-start-cancelled"_kw, "ASR stream startup was cancelled."));

  // Every awaited task is named first: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  CloseContext context{options, frame, close_request_id, run};
  const async::Task<Value> finishing = finish_close(record, operation, std::move(context), acknowledgement.future());
  co_return co_await finishing;
}

}  // namespace zorva::api::channels::asr_stream
