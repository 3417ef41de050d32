// Inbound frames of the speech stream, control and wake frames, against a stream record whose
// socket is a recording function: what each reply completes, which stream events it yields, and
// what the record becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/api/channels/asr_stream_test_support.h"

namespace zorva::api::channels::asr_stream::testing {
namespace asr_stream_messages_test {

// The transport generation of the installed stream, which appears as the "@7" in the event trails
// below.
constexpr std::int64_t kG = 7;

// Builds the success shape of a reply, with the result three levels down under :action-result,
// :data and :tx-result. The outer :success is separate from any :success inside the result.
Value reply(const Value& intent, Value tx_result, bool success = true) {
  return Value::map(
      {{"intent-key"_kw, intent},
       {"success"_kw, success},
       {"action-result"_kw, Value::map({{"data"_kw, Value::map({{"tx-result"_kw, std::move(tx_result)}})}})}});
}

// Failure flags can sit in two places, directly under :data or in the error's :details, so both
// are parameters. There is no :tx-result here.
Value failure(const Value& intent, Value data, Value details = Value::map()) {
  return Value::map(
      {{"intent-key"_kw, intent},
       {"success"_kw, false},
       {"error"_kw, Value::map({{"code"_kw, "boom"_kw}, {"message"_kw, "Boom."}, {"details"_kw, std::move(details)}})},
       {"action-result"_kw, Value::map({{"data"_kw, std::move(data)}})}});
}

// Puts a hand-built record into the shared stream state and feeds it frames, with no socket behind
// it. What the record sends, closes and hands on is collected in the members below.
class SpeechMessagesTest : public SpeechStreamTest {
 protected:
  // The generation is written both into the record and next to it in the state, and the two must
  // agree for frames to count as current.
  void install(Value phase, std::int64_t generation = kG) {
    StreamRecord r;
    r.generation = generation;
    r.phase = std::move(phase);
    // The return value tells the sender whether the frame was accepted; refuse_ plays a socket
    // that takes nothing.
    r.send = [this](const Value& f) -> Value {
      if (refuse_) return false;
      sent_.push_back(f);
      return true;
    };
    r.close = [this] { ++closes_; };
    // Already serialised text, as it would go out on the wire.
    r.pending_start_payload = "{:intent-key :start-asr-stream}";
    // A copy of the completer shares its state with start_, so completing the record's copy is
    // visible through the fixture.
    r.start_completer = start_;
    state().asr_stream = std::move(r);
    state().asr_stream_generation = generation;
  }

  // Prints the message to EDN first, so each frame also passes through the parser as real text
  // would. It uses the current auth generation; tests of a stale one call handle_message directly.
  void receive(const Value& m, std::int64_t generation = kG) {
    handle_message(generation, app::auth::generation::current(), handler_, Value(edn::print(m)));
  }

  Value phase() const { return state().asr_stream ? state().asr_stream->phase : Value(); }

  std::vector<Value> sent_;
  std::vector<Value> handed_;
  bool refuse_ = false;
  int closes_ = 0;
  async::Completer<Value> start_;
  MessageHandler handler_ = [this](const Value& m) { handed_.push_back(m); };
};

TEST_F(SpeechMessagesTest, FramesThatAreNotForTheStreamHaveNoEffect) {
  std::vector<Value> reports;
  app::auth::invalidation::register_handler([&](Value r) {
    reports.push_back(r);
    return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
  });
  install("active"_kw);
  // Leaves a request waiting under the same intent key that the next frames name, so any frame
  // wrongly taken for an answer would complete it.
  const async::Future<Value> pending = send_control_command("set-asr-debug"_kw, Value::map());
  const std::size_t events = controller().events.size();

  // A heartbeat is dropped by its message type, even though it names the waiting intent.
  receive(Value::map({{"message-type"_kw, "websocket-heartbeat"_kw}, {"intent-key"_kw, "set-asr-debug"_kw}}));
  handle_message(kG, app::auth::generation::current(), handler_, Value("{:intent-key :set-asr-debug"));  // not EDN
  // A well-formed answer, but read under the previous auth generation, so it is ignored.
  handle_message(kG, app::auth::generation::current() - 1, handler_,
                 Value(edn::print(reply("set-asr-debug"_kw, Value()))));
  // The error code takes precedence over the intent key: the frame becomes an invalidation report
  // instead of a failed reply to the waiting request.
  receive(Value::map(
      {{"intent-key"_kw, "set-asr-debug"_kw}, {"error"_kw, Value::map({{"code"_kw, "auth-session-replaced"_kw}})}}));
  settle();
  EXPECT_FALSE(pending.is_ready()) << "none of these answers the request";
  EXPECT_EQ(controller().events.size(), events);
  EXPECT_TRUE(handed_.empty());
  ASSERT_EQ(reports.size(), 1u) << "the replaced account session goes to the forced sign-out";
  EXPECT_EQ(reports[0].get("message"_kw), Value("This account signed in elsewhere."));
  EXPECT_EQ(reports[0].get("auth-generation"_kw), Value(app::auth::generation::current()));

  // Carries neither a known intent nor a special type, so it falls through to the handler.
  receive(Value::map({{"stage"_kw, "noise"_kw}}));
  EXPECT_EQ(handed_.size(), 1u) << "any other frame of the current stream reaches the caller's handler";
  receive(Value::map({{"stage"_kw, "noise"_kw}}), kG - 1);
  EXPECT_EQ(handed_.size(), 1u) << "but not one of an older connection";
  // The request is still waiting, so its own timeout ends it. This also shows that none of the
  // frames above removed it silently.
  loop().advance(kControlTimeout);
  EXPECT_EQ(get_in(await(pending), {"error"_kw, "code"_kw}), "asr-control-request-failed"_kw);
}

TEST_F(SpeechMessagesTest, TheAcknowledgementSendsTheStartMessageOnce) {
  install("authenticating"_kw);
  const Value ack = Value::map({{"stage"_kw, "request-authentication"_kw},
                                {"message-type"_kw, "authentication-ack"_kw},
                                {"authenticated?"_kw, true}});
  // The refused acknowledgement leaves the start payload in place, which lets the accepted one
  // below still send it.
  receive(ack.assoc("authenticated?"_kw, false));
  EXPECT_TRUE(sent_.empty()) << "credentials the backend refused send nothing";
  receive(ack);
  EXPECT_EQ(sent_, std::vector<Value>{Value("{:intent-key :start-asr-stream}")});
  EXPECT_EQ(phase(), "starting"_kw);
  EXPECT_TRUE(state().asr_stream->authenticated);
  // Clearing the payload when it is sent is what keeps a repeated acknowledgement from starting
  // the stream twice.
  EXPECT_TRUE(state().asr_stream->pending_start_payload.is_nil());
  // Moves the stream on to :active by hand, so that the effect of a second acknowledgement on the
  // phase can be seen.
  StreamRecord active = *state().asr_stream;
  active.phase = "active"_kw;
  state().asr_stream = active;
  receive(ack);
  EXPECT_EQ(phase(), "starting"_kw) << "a second acknowledgement returns the phase to :starting";
  EXPECT_EQ(sent_.size(), 1u) << "and sends nothing";
  // Both accepted acknowledgements yield an event, though only the first sent anything; the
  // refused one yields none.
  EXPECT_EQ(controller().event_trail(), "authenticated@7 authenticated@7");
}

// Each reply on a fresh record of the given phase, with the run on :local: the events it yields,
// the phase it leaves, and whether it ends the start.
TEST_F(SpeechMessagesTest, RepliesBecomeStreamEvents) {
  struct Case {
    const char* name;
    Value phase;
    Value message;
    std::string trail;
    Value phase_after;
    bool ends_start;
  };
  const Value soniox = Value::map({{"asr-provider"_kw, "soniox"_kw}, {"stream-id"_kw, "s"}});
  // The two entries contradict each other on purpose: the reason must outweigh the claim that the
  // failure is recoverable.
  const Value retry_limit = Value::map({{"reason"_kw, "wake-retry-limit"_kw}, {"recoverable?"_kw, true}});
  // A provider is announced before :ready only when it differs from the run's active one. Failures
  // of the start, or of anything while authenticating, move the phase to :failed and end the
  // start. On an active stream other failures keep the phase; they yield "failed" only for the
  // wake retry limit or an audio failure that is neither marked recoverable nor being recovered by
  // the backend.
  const std::vector<Case> cases = {
      {"start success naming a new provider", "starting"_kw, reply("start-asr-stream"_kw, soniox),
       "provider-assigned@7 ready@7", "active"_kw, true},
      {"start success naming the active provider", "starting"_kw,
       reply("start-asr-stream"_kw, Value::map({{"asr-provider"_kw, "local"_kw}})), "ready@7", "active"_kw, true},
      {"start failure", "starting"_kw, failure("start-asr-stream"_kw, Value::map()), "failed@7", "failed"_kw, true},
      {"start failure on a running stream", "active"_kw, failure("start-asr-stream"_kw, Value::map()), "failed@7",
       "failed"_kw, true},
      {"another failure while authenticating", "authenticating"_kw, failure("set-asr-debug"_kw, Value::map()),
       "failed@7", "failed"_kw, true},
      {"another failure while active", "active"_kw, failure("set-asr-debug"_kw, Value::map()), "", "active"_kw, false},
      {"a new provider while active", "active"_kw, reply("set-asr-debug"_kw, soniox), "provider-assigned@7 ready@7",
       "active"_kw, false},
      {"wake retry limit", "active"_kw, failure("wake-asr-stream"_kw, retry_limit), "failed@7", "active"_kw, false},
      {"recoverable audio failure", "active"_kw,
       failure("submit-audio-chunk"_kw, Value::map({{"recoverable?"_kw, true}})), "", "active"_kw, false},
      {"recoverable in the details", "active"_kw,
       failure("submit-transcript-event"_kw, Value::map(), Value::map({{"recoverable?"_kw, true}})), "", "active"_kw,
       false},
      {"unrecoverable audio failure", "active"_kw, failure("submit-audio-chunk"_kw, Value::map()), "failed@7",
       "active"_kw, false},
      {"audio failure the backend recovers", "active"_kw,
       failure("submit-audio-chunk"_kw, Value::map(),
               Value::map({{"asr-recovery"_kw, Value::map({{"state"_kw, "x"_kw}})}})),
       "", "active"_kw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller().events.clear();
    // Sets the provider that replies are compared with, so a reply naming :local announces nothing
    // new.
    controller().run = Value::map({{"active-provider"_kw, "local"_kw}});
    // A completer can finish only once, so each case gets a new one. It must be replaced before
    // install, which copies it into the record.
    start_ = async::Completer<Value>();
    install(c.phase);
    receive(c.message);
    EXPECT_EQ(controller().event_trail(), c.trail);
    EXPECT_EQ(phase(), c.phase_after);
    EXPECT_EQ(start_.is_completed(), c.ends_start);
    // The start completes with the whole message, on failure as well: the caller gets a value to
    // inspect, not an exception.
    if (c.ends_start) {
      EXPECT_EQ(start_.future().get(), c.message);
    }
  }
  // The wake retry limit is terminal and so not recoverable, whatever its data says.
  controller().events.clear();
  install("active"_kw);
  receive(failure("wake-asr-stream"_kw, retry_limit));
  ASSERT_EQ(controller().events.size(), 1u);
  EXPECT_EQ(controller().events[0].get("terminal?"_kw), Value(true));
  EXPECT_EQ(controller().events[0].get("recoverable?"_kw), Value(false));
  // Recoveries are not cleared along with the events, so this counts the whole test. Just one
  // frame in it carries :asr-recovery.
  EXPECT_EQ(controller().recoveries.size(), 1u);
}

TEST_F(SpeechMessagesTest, EveryStreamEventKeyIsPresent) {
  // An empty message still yields the full set of keys: nil where nothing is known and false for
  // the two flags, so a reader need not tell a missing key from an empty one.
  emit_stream_event(kG, "ready"_kw, Value::map());
  EXPECT_EQ(controller().events.back(), Value::map({{"event-type"_kw, "ready"_kw},
                                                    {"transport-generation"_kw, kG},
                                                    {"asr-provider"_kw, Value()},
                                                    {"error"_kw, Value()},
                                                    {"terminal?"_kw, false},
                                                    {"recoverable?"_kw, false},
                                                    {"provider-generation"_kw, Value()},
                                                    {"provider-diagnostics"_kw, Value()}}));
  // Spreads the values over the places they can come from: provider and :terminal? in the error's
  // details, generation and diagnostics in the action data. The second error under :data competes
  // with the message's own.
  const Value m = Value::map(
      {{"error"_kw, Value::map({{"details"_kw, Value::map({{"provider"_kw, "custom"_kw}, {"terminal?"_kw, true}})}})},
       {"action-result"_kw, Value::map({{"data"_kw, Value::map({{"provider-generation"_kw, 3},
                                                                {"provider-diagnostics"_kw, Value::map({{"x"_kw, 1}})},
                                                                {"error"_kw, "data error"}})}})}});
  emit_stream_event(kG, "failed"_kw, m);
  const Value e = controller().events.back();
  EXPECT_EQ(e.get("asr-provider"_kw), "custom"_kw);
  EXPECT_EQ(e.get("error"_kw), m.get("error"_kw)) << "the message's own error comes first";
  EXPECT_EQ(e.get("terminal?"_kw), Value(true));
  EXPECT_EQ(e.get("recoverable?"_kw), Value(false));
  EXPECT_EQ(e.get("provider-generation"_kw), Value(3));
  EXPECT_EQ(e.get("provider-diagnostics"_kw), Value::map({{"x"_kw, 1}}));
}

TEST_F(SpeechMessagesTest, RepliesCompleteOnlyTheRequestTheyAnswer) {
  auto& pending = state().pending_control_requests;
  // Stores one copy of the completer in the map and returns a future of the same state, so the
  // test can watch an entry without sending a real request.
  auto wait_under = [&](Value key) {
    async::Completer<Value> c;
    pending[key] = PendingRequest{c, 0};
    return c.future();
  };
  // The key's shape decides what a reply must carry. A control request is found by generation and
  // intent, a close by generation and its id, and a transcript by generation, intent and
  // correlation id.
  const auto control = wait_under(Value::vector({kG, "set-asr-debug"_kw}));
  // The same intent under an older generation: a reply on generation 7 must not complete it.
  const auto older = wait_under(Value::vector({kG - 1, "set-asr-debug"_kw}));
  const auto close = wait_under(Value::vector({kG, "close-1"}));
  const auto transcript = wait_under(Value::vector({kG, "submit-transcript-event"_kw, "t-1"}));

  receive(Value::map({{"intent-key"_kw, "close-asr-stream"_kw}}));
  receive(Value::map({{"intent-key"_kw, "submit-transcript-event"_kw}}));
  receive(Value::map({{"intent-key"_kw, "set-asr-debug"_kw}}));
  settle();
  EXPECT_FALSE(close.is_ready()) << "a close acknowledgement without its id completes nothing";
  EXPECT_FALSE(transcript.is_ready()) << "a transcript reply without its id completes nothing";
  ASSERT_TRUE(control.is_ready());
  // A reply without any result still normalises to a plain success.
  EXPECT_EQ(control.get(), Value::map({{"success"_kw, true}}));
  EXPECT_FALSE(older.is_ready());

  // Intent and close id appear only inside the error's details, and the close is still matched. It
  // completes as a success, even though the frame has an :error.
  receive(Value::map({{"error"_kw, Value::map({{"details"_kw, Value::map({{"intent-key"_kw, "close-asr-stream"_kw},
                                                                          {"close-request-id"_kw, "close-1"}})}})}}));
  receive(Value::map({{"intent-key"_kw, "submit-transcript-event"_kw}, {"correlation-id"_kw, "t-1"}}));
  settle();
  EXPECT_EQ(close.get(), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(transcript.get(), Value::map({{"success"_kw, true}}));

  const auto newer = wait_under(Value::vector({kG + 1, "set-asr-debug"_kw}));
  // Fencing completes the requests of that generation with a failure instead of dropping them, so
  // nobody waits on a connection that is gone.
  fence_pending_requests(kG - 1);
  settle();
  EXPECT_EQ(older.get(),
            action_result::failure("asr-stream-closed"_kw, "ASR stream was fenced before the request completed."));
  EXPECT_FALSE(newer.is_ready()) << "a fence leaves other generations alone";
  // Five entries were added; three went with their replies and one with the fence, which leaves
  // the newer one.
  EXPECT_EQ(pending.size(), 1u);
}

TEST_F(SpeechMessagesTest, ReplyReadersTakeTheFirstPlaceThatHoldsAValue) {
  const Value tx = Value::map({{"request-id"_kw, "from-tx"}, {"close-request-id"_kw, "close-tx"}});
  // Every place holds a different value, so each result shows which place was read. Removing them
  // one by one below exposes the next in line.
  const Value full =
      Value::map({{"request-id"_kw, "top"},
                  {"correlation-id"_kw, "corr"},
                  {"close-request-id"_kw, "close-top"},
                  {"action-result"_kw,
                   Value::map({{"data"_kw, Value::map({{"tx-result"_kw, tx}, {"correlation-id"_kw, "data-corr"}})}})},
                  {"error"_kw, Value::map({{"details"_kw, Value::map({{"request-id"_kw, "details"},
                                                                      {"close-request-id"_kw, "close-details"}})}})}});
  EXPECT_EQ(response_data(full), tx);
  EXPECT_EQ(message_request_id(full), Value("from-tx"));
  EXPECT_EQ(message_close_request_id(full), Value("close-tx"));
  // Drops only :tx-result and keeps the correlation id under :data, which is needed further down.
  Value m = full.assoc("action-result"_kw, Value::map({{"data"_kw, Value::map({{"correlation-id"_kw, "data-corr"}})}}));
  EXPECT_EQ(message_request_id(m), Value("top"));
  EXPECT_EQ(message_close_request_id(m), Value("close-top"));
  m = m.dissoc("request-id"_kw);
  EXPECT_EQ(message_request_id(m), Value("corr"));
  m = m.dissoc("correlation-id"_kw);
  // The order so far is the transaction result, the top-level request id, the top-level
  // correlation id, then the one under :data; the error's details come last.
  EXPECT_EQ(message_request_id(m), Value("data-corr"));
  // Both removals are needed: the first takes away the :data correlation id, the second the
  // top-level close id, so that each reader is left with the details.
  m = m.dissoc("action-result"_kw).dissoc("close-request-id"_kw);
  EXPECT_EQ(message_request_id(m), Value("details"));
  EXPECT_EQ(message_close_request_id(m), Value("close-details"));
  // Without an action result, the message itself serves as the data.
  EXPECT_EQ(response_data(m), m);
  EXPECT_FALSE(is_response_failed(Value::map()));
  // The outer :success is true here, so a failure inside the transaction result is enough to fail
  // the reply.
  EXPECT_TRUE(is_response_failed(reply("x"_kw, Value::map({{"success"_kw, false}}))));
  EXPECT_EQ(normalized_control_result(reply("x"_kw, Value::map({{"a"_kw, 1}}))),
            Value::map({{"success"_kw, true}, {"a"_kw, 1}}));
  // Success is only a default: an explicit false in the data is kept.
  EXPECT_EQ(normalized_control_result(Value::map({{"success"_kw, false}, {"b"_kw, 2}})),
            Value::map({{"success"_kw, false}, {"b"_kw, 2}}));
}

TEST_F(SpeechMessagesTest, ControlAndWakeFramesNeedAnActiveStreamThatTakesThem) {
  // The phase is checked before anything is sent, so a stream that is still starting is reported
  // as not active rather than as a failed send.
  install("starting"_kw);
  EXPECT_EQ(send_wake_control_frame(Value::map()),
            action_result::failure("asr-stream-not-active"_kw, "ASR wake frame requires an active listening stream."));
  install("active"_kw);
  refuse_ = true;
  EXPECT_EQ(send_wake_control_frame(Value::map()),
            action_result::failure("asr-control-send-failed"_kw, "The ASR wake frame could not be sent."));
  // The refusal completes the future at once; the caller does not have to wait for the timeout.
  EXPECT_EQ(await<Value>(send_control_command("set-asr-debug"_kw, Value::map())),
            action_result::failure("asr-control-send-failed"_kw, "The ASR control request could not be sent."));
  EXPECT_TRUE(state().pending_control_requests.empty()) << "a refused request leaves no key behind";
  refuse_ = false;
  // :await-ack? must be exactly true to wait for a reply.
  EXPECT_EQ(await<Value>(send_wake_hint(Value::map({{"await-ack?"_kw, "yes"}}))),
            Value::map({{"success"_kw, true}, {"queued?"_kw, true}}));
  EXPECT_TRUE(state().pending_control_requests.empty());
}

TEST_F(SpeechMessagesTest, WakePayloads) {
  // The bytes 0 and 255 are the ends of the range, so a signed conversion would show up as -1.
  const Value frame = Value::map({{"duration-ms"_kw, 20},
                                  {"audio-bytes"_kw, Value::bytes(std::vector<std::uint8_t>{0, 255, 7})},
                                  {"sequence"_kw, 4}});
  // Bytes travel as a vector of integers, since EDN has no built-in byte array, and :sequence is
  // renamed to :wake-sequence.
  EXPECT_EQ(
      wire_wake_chunk(frame),
      Value::map({{"duration-ms"_kw, 20}, {"audio-bytes"_kw, Value::vector({0, 255, 7})}, {"wake-sequence"_kw, 4}}));
  // A nil frame keeps all three keys, with an empty vector for the audio, so the wire shape does
  // not vary.
  EXPECT_EQ(
      wire_wake_chunk(Value()),
      Value::map({{"duration-ms"_kw, Value()}, {"audio-bytes"_kw, Value::vector()}, {"wake-sequence"_kw, Value()}}));
  // The hint id is "wake-" followed by the audio sequence; with no sequence only the prefix
  // remains.
  EXPECT_EQ(wake_control_payload(Value::map({{"speech-active?"_kw, true}})),
            Value::map({{"wake-hint-id"_kw, "wake-"},
                        {"speech-active?"_kw, true},
                        {"pre-roll"_kw, Value::vector()},
                        {"wake-chunk"_kw, wire_wake_chunk(Value())}}));
  // An event id is used as it stands and wins over the sequence, which would have given "wake-9".
  EXPECT_EQ(wake_control_payload(Value::map({{"event-id"_kw, "e-1"}, {"logical-audio-sequence"_kw, 9}}))
                .get("wake-hint-id"_kw),
            Value("e-1"));
  EXPECT_EQ(wake_control_payload(Value::map({{"logical-audio-sequence"_kw, 9}})).get("wake-hint-id"_kw),
            Value("wake-9"));
  // An activity-only hint stays small: the chunk, the pre-roll and the time are dropped even when
  // supplied, while the probability is passed on.
  EXPECT_EQ(wake_control_payload(Value::map({{"activity-only?"_kw, true},
                                             {"speech-probability"_kw, 0.2},
                                             {"wake-chunk"_kw, frame},
                                             {"pre-roll"_kw, Value::vector({frame})},
                                             {"occurred-at-ms"_kw, 5}})),
            Value::map({{"wake-hint-id"_kw, "wake-"}, {"activity-only?"_kw, true}, {"speech-probability"_kw, 0.2}}));
}

}  // namespace asr_stream_messages_test
}  // namespace zorva::api::channels::asr_stream::testing
