// The speech stream against the development backend over loopback, limits in fake time: the
// start after the acknowledgement, the start limit, control requests, wake frames, audio frames
// on both roads, the close and the socket's own failures.
#include "app/api/channels/asr_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream_internal.h"
#include "app/api/channels/asr_stream_test_support.h"
#include "core/random.h"

namespace zorva::api::channels::asr_stream::testing {
namespace asr_stream_test {

using devbackend::DevBackend;
using devbackend::SpeechScript;
using devbackend::StreamScript;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the stream's connect, control, wake, audio and close calls and checks them from three
// sides: the result handed to the caller, the frames the backend's socket received, and the events
// a recording run controller collected. A typical test signs in, connects and pumps the loop until
// the backend has seen a frame. Time limits are approached by advancing the loop's clock to one
// millisecond short and then over the edge. Where nothing is supposed to happen, settle() first
// lets pending work run. Transport generations start at 1, and both connecting and closing use up
// a number.
Value bytes_of(const std::string& s) {
  return Value::bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Draws from all 256 byte values, so zeros and bytes above 127 occur too, and a text conversion or
// a sign error on the way would change the data.
std::string random_pcm(Random& rnd, std::size_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rnd.next_below(256));
  return out;
}

TEST_F(SpeechStreamTest, TheStartMessageWaitsForTheAcknowledgementAndCarriesTheDefaults) {
  // The empty frame list keeps the backend from acknowledging by itself, which holds the stream
  // between an open socket and accepted credentials until the test sends the acknowledgement.
  backend().set_stream_script(std::string(DevBackend::kAsrStreamPath), StreamScript{0, std::vector<std::string>{}});
  sign_in(user_);
  const async::Future<Value> started = connect_asr_stream(start_options());
  auto socket = speech_socket();
  pump_until([&] { return socket->is_open(); });
  // Without this the emptiness check could pass just because a premature start message had not
  // arrived yet.
  settle();
  EXPECT_TRUE(socket->texts().empty()) << "nothing goes out before the backend accepts the credentials";
  EXPECT_EQ(controller().generations, std::vector<std::int64_t>{1});
  // Connected and active are separate states: the first holds as soon as the connection is
  // recorded, the second needs a successful start reply.
  EXPECT_TRUE(is_asr_stream_connected());
  EXPECT_FALSE(is_asr_stream_active());

  // Plays the backend's acknowledgement by hand, which releases the start message.
  socket->send_edn(Value::map({{"stage"_kw, "request-authentication"_kw},
                               {"message-type"_kw, "authentication-ack"_kw},
                               {"authenticated?"_kw, true}}));
  const Value result = await(started);
  ASSERT_EQ(socket->texts().size(), 1u);
  // The whole map is compared, so an extra key fails as well as a missing one. The encoding is a
  // keyword while the audio format is a string, and equality tells the two apart.
  EXPECT_EQ(edn::read(socket->texts()[0]), Value::map({{"intent-key"_kw, "start-asr-stream"_kw},
                                                       {"encoding"_kw, "pcm16"_kw},
                                                       {"sample-rate-hz"_kw, 16000},
                                                       {"channels"_kw, 1},
                                                       {"audio-format"_kw, "pcm16"},
                                                       {"transport-generation"_kw, 1},
                                                       {"session-id"_kw, "8d0c53b4-58cf-4a5e-9d5f-2f1f3a4c1e01"},
                                                       {"participant-id"_kw, "participant-ada"},
                                                       {"language"_kw, "en"},
                                                       {"asr-provider"_kw, "soniox"_kw},
                                                       {"wake-vad-available?"_kw, true}}));

  EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
  EXPECT_EQ(response_data(result).get("stream-id"_kw), Value("dev-asr-stream-1"));
  EXPECT_TRUE(is_asr_stream_active());
  // The record is looked up by transport generation and comes back as an optional, so it is
  // asserted before it is read.
  const std::optional<StreamRecord> record = current_stream(1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->stream_id, Value("dev-asr-stream-1"));
  EXPECT_EQ(record->provider_generation, Value(1));
  EXPECT_FALSE(record->start_completer) << "the start is over";
  EXPECT_TRUE(record->authenticated);
  // The run has no provider yet, so the reply's :soniox is an assignment before the start's :ready.
  EXPECT_EQ(controller().event_trail(), "authenticated@1 provider-assigned@1 ready@1");
}

// The scripted reply sets both keys to nil explicitly. The start still succeeds, and the record
// keeps nil instead of inventing an id or a generation.
TEST_F(SpeechStreamTest, AStartReplyWithoutStreamIdLeavesTheKeysNil) {
  backend().speech().set_script(
      SpeechScript{.start_data = Value::map({{"stream-id"_kw, Value()}, {"provider-generation"_kw, Value()}})});
  connect_active();
  const std::optional<StreamRecord> record = current_stream(1);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->stream_id.is_nil());
  EXPECT_TRUE(record->provider_generation.is_nil());
}

TEST_F(SpeechStreamTest, NoStartReplyTimesOutAfterThirtySecondsAndClosesTheStream) {
  // The backend accepts the credentials but leaves the start message unanswered, so the limit is
  // the one thing that can end the start.
  backend().speech().set_script(SpeechScript{.start = SpeechScript::Start::none});
  sign_in(user_);
  const async::Future<Value> started = connect_asr_stream(start_options());
  auto socket = speech_socket();
  // Waits until the start message is out, so that the limit is already running when the clock is
  // moved.
  pump_until([&] { return socket->texts().size() == 1; });
  // At 29,999 ms the start is still pending, and the one millisecond added below completes it.
  loop().advance(kStartTimeout - milliseconds(1));
  settle();
  EXPECT_FALSE(started.is_ready());
  loop().advance(milliseconds(1));
  const Value result = await(started);
  EXPECT_EQ(result.get("success"_kw), Value(false));
  EXPECT_EQ(get_in(result, {"error"_kw, "code"_kw}), "asr-stream-start-timeout"_kw);
  const std::string message = to_text(get_in(result, {"error"_kw, "message"_kw}));
  // rfind with position 0 tests for a prefix. Prefix and duration are checked separately, which
  // leaves the wording between them free.
  EXPECT_EQ(message.rfind("Timed out waiting for the ASR stream to start: ", 0), 0u) << message;
  EXPECT_NE(message.find("30 seconds"), std::string::npos) << message;
  // The result can arrive before the backend sees the socket close, so the closing is waited for.
  pump_until([&] { return socket->is_closed(); });
  EXPECT_FALSE(is_asr_stream_connected());
  EXPECT_EQ(socket->texts().size(), 1u) << "a stream that never started gets no close request";
}

// A refused start leaves the stream connected but not active, and the controller hears of it once,
// as a recoverable failure that does not end the stream for good.
TEST_F(SpeechStreamTest, AFailedStartReplyFailsTheStreamWithOneEvent) {
  backend().speech().set_script(SpeechScript{.start = SpeechScript::Start::failure});
  sign_in(user_);
  const Value result = await<Value>(connect_asr_stream(start_options()));
  EXPECT_EQ(result.get("success"_kw), Value(false));
  EXPECT_EQ(result.get("intent-key"_kw), "start-asr-stream"_kw) << "the failed reply comes back as it came";
  EXPECT_TRUE(is_asr_stream_connected());
  EXPECT_FALSE(is_asr_stream_active());
  EXPECT_EQ(controller().event_trail(), "authenticated@1 failed@1");
  const Value failed = controller().events.back();
  EXPECT_EQ(get_in(failed, {"error"_kw, "code"_kw}), "asr-provider-unavailable"_kw);
  EXPECT_EQ(failed.get("recoverable?"_kw), Value(true));
  EXPECT_EQ(failed.get("terminal?"_kw), Value(false));
  // The error is not-active and not not-connected, because the failed stream's record is still
  // there.
  EXPECT_EQ(await<Value>(send_audio_chunk(bytes_of("xx"))).get("error"_kw).get("code"_kw), "asr-stream-not-active"_kw);
}

TEST_F(SpeechStreamTest, ARefusedSocketReportsFailedThenClosed) {
  // Status 403 refuses the WebSocket handshake itself, so no start message and no acknowledgement
  // come into play.
  backend().set_stream_script(std::string(DevBackend::kAsrStreamPath), StreamScript{403, std::nullopt});
  int errors = 0;
  int dones = 0;
  ConnectOptions o = start_options();
  o.on_error = [&](const Value&) { ++errors; };
  o.on_done = [&] { ++dones; };
  sign_in(user_);
  const Value result = await<Value>(connect_asr_stream(o));
  EXPECT_EQ(get_in(result, {"error"_kw, "code"_kw}), "asr-stream-connection-failed"_kw) << to_edn(result);
  // The connect result may be ready before the done handler has run, so the handler is waited for
  // before the counts and events are compared.
  pump_until([&] { return dones == 1; });
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(controller().event_trail(), "failed@1 closed@1");
  EXPECT_EQ(get_in(controller().events[0], {"error"_kw, "code"_kw}), "asr-stream-connection-failed"_kw);
  // The closing event carries the general closed error. The cause of the failure is in the failed
  // event before it.
  EXPECT_EQ(controller().events[1].get("error"_kw),
            Value::map({{"code"_kw, "asr-stream-closed"_kw}, {"message"_kw, "ASR stream closed."}}));
  EXPECT_FALSE(is_asr_stream_connected());
}

// Both connects are issued without turning the loop, so the first is still opening its socket when
// the second takes generation 2. The first caller still gets an answer, a stale failure, and is
// not left waiting.
TEST_F(SpeechStreamTest, ASecondConnectDuringTheSocketConnectMakesTheFirstStale) {
  int first_done = 0;
  ConnectOptions first = start_options();
  first.on_done = [&] { ++first_done; };
  sign_in(user_);
  const async::Future<Value> a = connect_asr_stream(first);
  const async::Future<Value> b = connect_asr_stream(start_options());
  const Value stale = await(a);
  EXPECT_EQ(stale,
            action_result::failure("asr-stream-stale"_kw, "ASR stream connection completed after it was invalidated."));
  const Value second = await(b);
  EXPECT_EQ(second.get("success"_kw), Value(true)) << to_edn(second);
  // The numbers follow directly on each other: no stream was active yet, so no close used one up
  // in between.
  EXPECT_EQ(controller().generations, (std::vector<std::int64_t>{1, 2}));
  ASSERT_TRUE(current_stream(2));
  // Gives a late done handler of the first connection time to run, so the zero below means
  // something.
  settle();
  EXPECT_EQ(first_done, 0) << "the stale connection's handlers stay silent";
}

// Connecting over an active stream goes through a full close of the old one, with a close request
// on the old socket, before the new one starts.
TEST_F(SpeechStreamTest, ConnectingAgainClosesThePreviousStreamFirst) {
  connect_active();
  auto first = speech_socket(0);
  const Value result = await<Value>(connect_asr_stream(start_options()));
  EXPECT_EQ(result.get("success"_kw), Value(true));
  const std::vector<Value> sent = texts_of(*first);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].get("intent-key"_kw), "close-asr-stream"_kw);
  // The request names generation 1, the stream being closed, although the counter has moved on by
  // then.
  EXPECT_EQ(sent[1].get("transport-generation"_kw), Value(1));
  pump_until([&] { return first->is_closed(); });
  EXPECT_EQ(controller().generations, (std::vector<std::int64_t>{1, 3})) << "the close took generation 2";
  // The new socket carries its start message and nothing left over from the close.
  EXPECT_EQ(speech_socket(1)->texts().size(), 1u);
}

// --- control requests -------------------------------------------------------------------------------

TEST_F(SpeechStreamTest, OneControlRequestPerIntentInFlightWithAFiveSecondLimit) {
  // The backend leaves control requests unanswered, so they stay pending until the test replies by
  // hand or the limit passes.
  backend().speech().set_script(SpeechScript{.answer_controls = false});
  connect_active();
  auto socket = speech_socket();
  const async::Future<Value> first = send_control_command("set-asr-debug"_kw, Value::map({{"level"_kw, 2}}));
  // Refused although its payload differs from the first one's: requests are told apart by intent
  // alone, and a reply names nothing more than the intent.
  const async::Future<Value> twin = send_control_command("set-asr-debug"_kw, Value::map());
  const async::Future<Value> other = send_control_command("reset-asr-provider"_kw, Value::map());
  EXPECT_EQ(await(twin), action_result::failure("asr-control-request-in-flight"_kw,
                                                "That ASR control request is already in progress."));
  // Three messages are the start, the first request and the one with the other intent. The refused
  // twin was not sent.
  pump_until([&] { return socket->texts().size() == 3; });
  EXPECT_EQ(edn::read(socket->texts()[1]),
            Value::map({{"intent-key"_kw, "set-asr-debug"_kw}, {"payload"_kw, Value::map({{"level"_kw, 2}})}}));

  // Moves to 4,999 ms, one short of the limit, where both requests are still open.
  loop().advance(kControlTimeout - milliseconds(1));
  settle();
  EXPECT_FALSE(first.is_ready());
  // A reply to the other intent completes only that one.
  socket->send_edn(Value::map(
      {{"intent-key"_kw, "reset-asr-provider"_kw},
       {"action-result"_kw,
        Value::map({{"data"_kw, Value::map({{"tx-result"_kw, Value::map({{"provider-generation"_kw, 4}})}})}})}}));
  // The data is dug out of action-result, data and tx-result and returned flat with success added,
  // so the nested generation 4 ends up at the top level.
  EXPECT_EQ(await(other), Value::map({{"success"_kw, true}, {"provider-generation"_kw, 4}}));
  EXPECT_FALSE(first.is_ready());

  // Completes the five seconds for the first request, which the reply to the other intent did not
  // extend.
  loop().advance(milliseconds(1));
  const Value timed_out = await(first);
  EXPECT_EQ(get_in(timed_out, {"error"_kw, "code"_kw}), "asr-control-request-failed"_kw);
  EXPECT_NE(to_text(get_in(timed_out, {"error"_kw, "message"_kw})).find("5 seconds"), std::string::npos);

  // The key is free again: the retry goes out, and a late reply to it is taken.
  const async::Future<Value> retry = send_control_command("set-asr-debug"_kw, Value::map());
  // Start, first request, other intent and retry make four. The timeout has to release the intent,
  // or the retry would be refused as in flight.
  pump_until([&] { return socket->texts().size() == 4; });
  socket->send_edn(Value::map({{"intent-key"_kw, "set-asr-debug"_kw},
                               {"success"_kw, false},
                               {"error"_kw, Value::map({{"code"_kw, "nope"_kw}})}}));
  const Value refused = await(retry);
  EXPECT_EQ(refused.get("success"_kw), Value(false)) << "a failed reply reaches the caller unaltered";
  EXPECT_EQ(get_in(refused, {"error"_kw, "code"_kw}), "nope"_kw);
}

// Closing answers waiting control requests itself, since no reply can be matched to them once the
// stream is gone.
TEST_F(SpeechStreamTest, AControlRequestWaitingWhenTheStreamClosesIsFenced) {
  backend().speech().set_script(SpeechScript{.answer_controls = false});
  connect_active();
  auto socket = speech_socket();
  const async::Future<Value> waiting = send_control_command("set-asr-debug"_kw, Value::map());
  const async::Future<Value> closed = close_asr_stream(Value::map({{"reason"_kw, "listening-stopped"_kw}}));
  settle();
  ASSERT_TRUE(waiting.is_ready()) << "fenced at once, without waiting for the acknowledgement";
  EXPECT_EQ(waiting.get(),
            action_result::failure("asr-stream-closed"_kw, "ASR stream was fenced before the request completed."));
  // The scripted silence covers control requests alone. The close request is still acknowledged.
  EXPECT_EQ(await(closed).get("success"_kw), Value(true));
  EXPECT_TRUE(state().pending_control_requests.empty());
  // After the close a new request is turned down before sending, with a different error from the
  // one that was fenced while waiting.
  EXPECT_EQ(
      await<Value>(send_control_command("set-asr-debug"_kw, Value::map())),
      action_result::failure("asr-stream-not-active"_kw, "ASR debug controls require an active listening stream."));
}

// --- wake hints ----------------------------------------------------------------------------------

TEST_F(SpeechStreamTest, AWakeChunkTravelsAsOneIntegerPerByte) {
  connect_active();
  auto socket = speech_socket();
  // The seed comes from the test run, so a failing run can be repeated with the same bytes.
  Random rnd(::testing::UnitTest::GetInstance()->random_seed());
  // At 16000 Hz, mono and two bytes a sample, audio takes 32 bytes per millisecond. The 640 bytes
  // match the 20 ms given below, and the 320 bytes of pre-roll match 10 ms.
  const std::string chunk = random_pcm(rnd, 640);
  const std::string earlier = random_pcm(rnd, 320);
  // Mixes keys the backend is sent with keys that must be stripped, so both lists at the end of
  // the test have something to check.
  const Value hint = Value::map(
      {{"event-type"_kw, "wake-hint"_kw},
       {"wake-chunk"_kw,
        Value::map({{"duration-ms"_kw, 20}, {"audio-bytes"_kw, bytes_of(chunk)}, {"sequence"_kw, 12}})},
       {"pre-roll"_kw, Value::vector({Value::map(
                           {{"duration-ms"_kw, 10}, {"audio-bytes"_kw, bytes_of(earlier)}, {"sequence"_kw, 11}})})},
       {"speech-probability"_kw, 0.93},
       {"speech-started?"_kw, true},
       {"speech-active?"_kw, true},
       {"pre-roll-duration-ms"_kw, 10},
       {"audio-sequence"_kw, 12},
       {"logical-audio-sequence"_kw, 12},
       {"provider"_kw, "silero"_kw},
       {"vad-provider"_kw, "silero"_kw},
       {"advisory?"_kw, true},
       {"authoritative?"_kw, false},
       {"generation"_kw, 3},
       {"occurred-at-ms"_kw, 1704067200000}});
  // Without await-ack? the call reports queued and does not wait for the backend.
  EXPECT_EQ(await<Value>(send_wake_hint(hint)), Value::map({{"success"_kw, true}, {"queued?"_kw, true}}));
  pump_until([&] { return socket->texts().size() == 2; });
  const Value frame = edn::read(socket->texts()[1]);
  EXPECT_EQ(frame.get("intent-key"_kw), "wake-asr-stream"_kw);
  const Value payload = frame.get("payload"_kw);
  const Value wire = get_in(payload, {"wake-chunk"_kw, "audio-bytes"_kw});
  ASSERT_EQ(wire.count(), 640u);
  // char may be signed, so the cast is needed: byte 0xFF has to compare as 255 and not as -1.
  for (std::size_t i = 0; i < chunk.size(); ++i)
    ASSERT_EQ(wire.nth(static_cast<std::int64_t>(i)), Value(static_cast<std::uint8_t>(chunk[i]))) << "byte " << i;
  // The chunk's sequence travels under another name, wake-sequence, with its value unchanged.
  EXPECT_EQ(get_in(payload, {"wake-chunk"_kw, "wake-sequence"_kw}), Value(12));
  EXPECT_EQ(get_in(payload, {"wake-chunk"_kw, "duration-ms"_kw}), Value(20));
  EXPECT_EQ(payload.get("pre-roll"_kw).count(), 1u);
  EXPECT_EQ(get_in(payload, {"pre-roll"_kw, 0, "audio-bytes"_kw}).count(), 320u);
  // The hint brought no id of its own, so one is made from the sequence number. The chunk and both
  // top-level sequence keys all say 12 here.
  EXPECT_EQ(payload.get("wake-hint-id"_kw), Value("wake-12"));
  for (const char* kept : {"speech-probability", "speech-started?", "speech-active?", "pre-roll-duration-ms"})
    EXPECT_TRUE(payload.contains(Value::keyword(kept))) << kept;
  for (const char* gone : {"event-type", "provider", "vad-provider", "advisory?", "authoritative?", "generation",
                           "occurred-at-ms", "audio-sequence", "logical-audio-sequence", "await-ack?"})
    EXPECT_FALSE(payload.contains(Value::keyword(gone))) << gone;
}

// With await-ack? the hint waits for the backend's reply, and the provider generation in it, 2,
// replaces the 1 from the start reply in the stream's record.
TEST_F(SpeechStreamTest, AnAcknowledgedWakeHintKeepsTheProviderGeneration) {
  connect_active();
  auto socket = speech_socket();
  const async::Future<Value> woken =
      send_wake_hint(Value::map({{"wake-hint-id"_kw, "w-1"}, {"await-ack?"_kw, true}, {"speech-active?"_kw, true}}));
  pump_until([&] { return socket->texts().size() == 2; });
  EXPECT_EQ(get_in(edn::read(socket->texts()[1]), {"payload"_kw, "wake-hint-id"_kw}), Value("w-1"));
  EXPECT_EQ(await(woken), Value::map({{"success"_kw, true}, {"accepted?"_kw, true}, {"provider-generation"_kw, 2}}));
  EXPECT_EQ(current_stream(1)->provider_generation, Value(2));
  // A fire-and-forget hint registers nothing: the backend's reply to it completes nothing.
  EXPECT_EQ(await<Value>(send_wake_hint(Value::map({{"activity-only?"_kw, true}, {"speech-active?"_kw, false}}))),
            Value::map({{"success"_kw, true}, {"queued?"_kw, true}}));
  pump_until([&] { return socket->texts().size() == 3; });
  // With neither an id nor a sequence in the hint, the made-up id is the bare prefix. No empty
  // wake chunk or pre-roll is added.
  EXPECT_EQ(edn::read(socket->texts()[2]).get("payload"_kw),
            Value::map({{"wake-hint-id"_kw, "wake-"}, {"activity-only?"_kw, true}, {"speech-active?"_kw, false}}));
  // Leaves time for the backend's reply to the hint to arrive, so that the empty table is checked
  // after it.
  settle();
  EXPECT_TRUE(state().pending_control_requests.empty());
}

// --- audio -------------------------------------------------------------------------------------------

TEST_F(SpeechStreamTest, AudioFramesArriveByteIdenticalAndInOrderOnBothRoads) {
  connect_active();
  auto socket = speech_socket();
  // The fake transport gets the stream's own frame sink. A frame with a pcm-chunk thus goes
  // through the registered sender and back to the same socket that the other frames are written to
  // directly.
  FakePcmTransport transport(&pcm_frame_sender);
  register_pcm_sender(transport.sender());
  Random rnd(::testing::UnitTest::GetInstance()->random_seed());
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    const std::string pcm = random_pcm(rnd, 640);
    sent.push_back(pcm);
    Value frame;
    // Rotates through three frame shapes: indexes 0 and 1 modulo 3 occur 17 times each and take
    // the direct road, index 2 occurs 16 times and takes the transport. Neighbouring frames
    // therefore often change roads, which is where the order could break.
    switch (i % 3) {
      case 0:
        frame = bytes_of(pcm);
        break;  // plain bytes
      case 1:
        frame = Value::map({{"audio-bytes"_kw, bytes_of(pcm)}, {"duration-ms"_kw, 20}});
        break;  // no chunk
      default:
        frame = Value::map({{"audio-bytes"_kw, bytes_of(pcm)}, {"pcm-chunk"_kw, bytes_of(pcm)}});
        break;
    }
    const Value result = await<Value>(send_audio_chunk(frame));
    // The delivered? flag belongs to the transport road. A direct send reports plain success.
    const Value expected =
        i % 3 == 2 ? Value::map({{"success"_kw, true}, {"delivered?"_kw, true}}) : Value::map({{"success"_kw, true}});
    ASSERT_EQ(result, expected) << "frame " << i;
  }
  pump_until([&] { return socket->binaries().size() == sent.size(); });
  // Compares contents and order together, for all 50 frames.
  EXPECT_EQ(socket->binaries(), sent);
  EXPECT_EQ(socket->texts().size(), 1u) << "audio goes only as binary frames";
}

TEST_F(SpeechStreamTest, APcmSenderAnsweringBackpressureFailsTheStreamOnce) {
  connect_active();
  auto socket = speech_socket();
  // Answers at once with a refusal and a reason. The reason is expected to reappear in the error
  // message.
  register_pcm_sender([](Value) {
    return async::Future<PcmTransportResult>::ready(PcmTransportResult{false, std::string("backpressure")});
  });
  // Counting from here leaves out the events of the start, so the checks below can ask for exactly
  // one more.
  const std::size_t before = controller().events.size();
  const Value frame = Value::map({{"audio-bytes"_kw, bytes_of("ab")}, {"pcm-chunk"_kw, bytes_of("ab")}});
  const Value result = await<Value>(send_audio_chunk(frame));
  EXPECT_EQ(result, action_result::failure("asr-stream-send-failed"_kw, "PCM transport rejected audio: backpressure")
                        .assoc("dropped?"_kw, true));
  // The record stays in place with a failed phase, which is what turns the next frame away.
  EXPECT_EQ(current_stream(1)->phase, "failed"_kw);
  ASSERT_EQ(controller().events.size(), before + 1);
  EXPECT_EQ(controller().events.back(),
            Value::map({{"event-type"_kw, "failed"_kw},
                        {"error"_kw, Value::map({{"code"_kw, "asr-stream-send-failed"_kw},
                                                 {"message"_kw, "PCM transport rejected audio: backpressure"}})},
                        {"recoverable?"_kw, true},
                        {"transport-generation"_kw, 1}}));
  // The second frame is stopped by the check for an active stream, before it reaches the sender.
  // The sender would have refused again and caused a second failed event.
  EXPECT_EQ(await<Value>(send_audio_chunk(frame)).get("error"_kw).get("code"_kw), "asr-stream-not-active"_kw);
  EXPECT_EQ(controller().events.size(), before + 1);
  settle();
  EXPECT_TRUE(socket->binaries().empty());
}

TEST_F(SpeechStreamTest, AFullPcmQueueRefusesTheNinthFrameWithBackpressure) {
  connect_active();
  FakePcmTransport transport(&pcm_frame_sender);
  register_pcm_sender(transport.sender());
  std::vector<async::Future<Value>> results;
  // The nine frames are handed over without turning the loop in between, so they pile up in the
  // transport's queue. Eight fit, and the one at index 8 is refused.
  for (int i = 0; i < 9; ++i)
    results.push_back(
        send_audio_chunk(Value::map({{"audio-bytes"_kw, bytes_of("pcm")}, {"pcm-chunk"_kw, bytes_of("pcm")}})));
  const Value ninth = await(results[8]);
  EXPECT_EQ(get_in(ninth, {"error"_kw, "message"_kw}), Value("PCM transport rejected audio: backpressure"));
  // The refusal of one frame fails the whole stream, which affects the frames still waiting in the
  // queue as well.
  EXPECT_FALSE(is_asr_stream_active());
  // Frames the pump took before the refusal went out; the rest met a failed stream, which the
  // sink refuses without sending.
  std::size_t delivered = 0;
  // How many frames got out depends on the pump's timing, so the number is counted and not fixed.
  // What has to hold is that the delivered ones form an unbroken run from the front: with three
  // delivered, they are 0, 1 and 2.
  for (int i = 0; i < 8; ++i) {
    const Value r = await(results[static_cast<std::size_t>(i)]);
    if (r.get("delivered?"_kw) == Value(true)) {
      ASSERT_EQ(delivered, static_cast<std::size_t>(i)) << "delivered frames come first, in order";
      ++delivered;
    } else {
      EXPECT_EQ(get_in(r, {"error"_kw, "message"_kw}), Value("PCM transport rejected audio: send-failed"));
    }
  }
  // At least one queued frame must have met the failed stream, otherwise the refusal would have
  // had no effect on the queue.
  EXPECT_LT(delivered, 8u);
  auto socket = speech_socket();
  // Waits for the delivered number, which may be zero, and then settles, so that a frame sent in
  // spite of its refusal would make the final count too high.
  pump_until([&] { return socket->binaries().size() >= delivered; });
  settle();
  EXPECT_EQ(socket->binaries().size(), delivered);
}

TEST_F(SpeechStreamTest, AudioIsDroppedWithoutAnActiveStreamOrTransport) {
  const Value with_chunk = Value::map({{"audio-bytes"_kw, bytes_of("ab")}, {"pcm-chunk"_kw, bytes_of("ab")}});
  // With no stream at all the error is not-connected, and the missing transport is not mentioned
  // because the stream is checked first.
  EXPECT_EQ(
      await<Value>(send_audio_chunk(bytes_of("ab"))),
      action_result::failure("asr-stream-not-connected"_kw, "ASR stream is not connected.").assoc("dropped?"_kw, true));
  connect_active();
  auto socket = speech_socket();
  EXPECT_EQ(await<Value>(send_audio_chunk(with_chunk)),
            action_result::failure("pcm-transport-unavailable"_kw,
                                   "Audio chunk dropped because no PCM transport is registered.")
                .assoc("dropped?"_kw, true));
  EXPECT_TRUE(is_asr_stream_active()) << "a missing transport does not fail the stream";
  // Registering and then unregistering must lead back to the unavailable error. If this sender
  // were still in place, the message would be a rejection instead.
  register_pcm_sender([](Value) { return async::Future<PcmTransportResult>::ready(PcmTransportResult{}); });
  unregister_pcm_sender();
  EXPECT_EQ(get_in(await<Value>(send_audio_chunk(with_chunk)), {"error"_kw, "code"_kw}),
            "pcm-transport-unavailable"_kw);
  // A reason-less refusal reads "unknown".
  register_pcm_sender([](Value) { return async::Future<PcmTransportResult>::ready(PcmTransportResult{}); });
  EXPECT_EQ(get_in(await<Value>(send_audio_chunk(with_chunk)), {"error"_kw, "message"_kw}),
            Value("PCM transport rejected audio: unknown"));
  // The refusal just above has already failed the stream, so the sink has no active stream to send
  // on and returns false.
  const std::uint8_t raw[2] = {1, 2};
  EXPECT_FALSE(pcm_frame_sender(raw)) << "the frame sink sends only on an active stream";
  settle();
  EXPECT_TRUE(socket->binaries().empty());
}

// --- close -------------------------------------------------------------------------------------------

TEST_F(SpeechStreamTest, AnAcknowledgedCloseReportsBothFences) {
  connect_active();
  auto socket = speech_socket();
  // Read from the loop's clock before the close, because the generated request id contains this
  // time. The clock moves only when a test advances it, so the two values agree.
  const std::int64_t now_ms =
      std::chrono::duration_cast<milliseconds>(loop().clock().wall_now().time_since_epoch()).count();
  const Value result =
      await<Value>(close_asr_stream(Value::map({{"reason"_kw, "listening-stopped"_kw}, {"discard?"_kw, true}})));
  // The id is made of the transport generation and the time: at 1704067200000 ms it would read
  // asr-close-1-1704067200000.
  const std::string id = "asr-close-1-" + std::to_string(now_ms);
  const std::vector<Value> sent = texts_of(*socket);
  ASSERT_EQ(sent.size(), 2u);
  // The request repeats the stream id and both generations from the record, so the backend can
  // tell which stream is meant, and passes the caller's reason and discard flag on.
  EXPECT_EQ(sent[1], Value::map({{"intent-key"_kw, "close-asr-stream"_kw},
                                 {"close-request-id"_kw, id},
                                 {"stream-id"_kw, "dev-asr-stream-1"},
                                 {"provider-generation"_kw, 1},
                                 {"transport-generation"_kw, 1},
                                 {"reason"_kw, "listening-stopped"_kw},
                                 {"discard?"_kw, true}}));
  EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
  EXPECT_EQ(result.get("fence-status"_kw), "fenced"_kw);
  // The frontend status covers this side, which stops using the stream, and the backend status
  // comes with the acknowledgement. The overall status is fenced when both are.
  EXPECT_EQ(result.get("frontend-fence-status"_kw), "fenced"_kw);
  EXPECT_EQ(result.get("backend-fence-status"_kw), "fenced"_kw);
  EXPECT_EQ(result.get("close-request-id"_kw), Value(id));
  EXPECT_EQ(result.get("stream-id"_kw), Value("dev-asr-stream-1"));
  EXPECT_EQ(result.get("provider-generation"_kw), Value(1));
  EXPECT_EQ(result.get("discard?"_kw), Value(true));
  EXPECT_EQ(result.get("cleanup-started?"_kw), Value(true));
  EXPECT_EQ(result.get("transport-generation"_kw), Value(1));
  EXPECT_EQ(controller().events.back(), Value::map({{"event-type"_kw, "closed"_kw},
                                                    {"transport-generation"_kw, 1},
                                                    {"reason"_kw, "listening-stopped"_kw}}));
  pump_until([&] { return socket->is_closed(); });
  // The close must leave no operation or pending request behind once it is answered.
  EXPECT_TRUE(state().close_operations.empty());
  EXPECT_TRUE(state().pending_control_requests.empty());
}

TEST_F(SpeechStreamTest, AnUnacknowledgedCloseClosesTheSocketAtFifteenSeconds) {
  // The backend receives the close request but does not answer it, so the limit decides the
  // outcome.
  backend().speech().set_script(SpeechScript{.answer_close = false});
  connect_active();
  auto socket = speech_socket();
  const async::Future<Value> closing = close_asr_stream(Value::map({{"close-request-id"_kw, "my-close"}}));
  EXPECT_FALSE(is_asr_stream_connected()) << "the record goes before anything is sent";
  // While the close is under way it is kept in a table of its own under generation 1, since the
  // stream's record is already gone.
  EXPECT_EQ(state().close_operations.count(1), 1u);
  pump_until([&] { return socket->texts().size() == 2; });
  EXPECT_EQ(edn::read(socket->texts()[1]).get("close-request-id"_kw), Value("my-close"));
  // At 14,999 ms the close is still waiting and the socket is open. One more millisecond ends
  // both.
  loop().advance(kCloseTimeout - milliseconds(1));
  settle();
  EXPECT_FALSE(closing.is_ready());
  EXPECT_FALSE(socket->is_closed()) << "the acknowledgement would arrive over the old socket";
  loop().advance(milliseconds(1));
  const Value result = await(closing);
  EXPECT_EQ(result.get("success"_kw), Value(false));
  EXPECT_EQ(get_in(result, {"error"_kw, "code"_kw}), "asr-close-not-acknowledged"_kw);
  EXPECT_EQ(get_in(result, {"error"_kw, "close-request-id"_kw}), Value("my-close"));
  EXPECT_NE(to_text(get_in(result, {"error"_kw, "message"_kw})).find("15 seconds"), std::string::npos);
  // The id the caller supplied is returned at the top level as well as inside the error, so a
  // failed close can be matched to its request.
  EXPECT_EQ(result.get("close-request-id"_kw), Value("my-close"));
  pump_until([&] { return socket->is_closed(); });
  // The controller is told the stream is closed even though the backend did not confirm it,
  // because the socket is gone either way.
  EXPECT_EQ(controller().events.back().get("event-type"_kw), "closed"_kw);
}

TEST_F(SpeechStreamTest, ClosingAStreamThatIsNotActiveSendsNothing) {
  backend().speech().set_script(SpeechScript{.start = SpeechScript::Start::none});
  sign_in(user_);
  const async::Future<Value> started = connect_asr_stream(start_options());
  auto socket = speech_socket();
  // The start message is out but unanswered, so the stream is connected and not active when the
  // close comes.
  pump_until([&] { return socket->texts().size() == 1; });
  const Value result = await<Value>(close_asr_stream());
  // The pending start is completed by the close. Its caller gets a cancellation and does not have
  // to wait for the thirty-second limit.
  EXPECT_EQ(await(started), action_result::failure("asr-start-cancelled"_kw, "ASR stream startup was cancelled."));
  EXPECT_EQ(result.get("success"_kw), Value(true));
  EXPECT_EQ(result.get("already-fenced?"_kw), Value(true));
  EXPECT_EQ(result.get("fence-status"_kw), "fenced"_kw);
  // The backend was not asked to close anything, so there is no status from it, and the result
  // still counts as a success.
  EXPECT_TRUE(result.get("backend-fence-status"_kw).is_nil());
  pump_until([&] { return socket->is_closed(); });
  EXPECT_EQ(socket->texts().size(), 1u) << "only the start message";
}

TEST_F(SpeechStreamTest, ClosingWithoutAStreamStillAdvancesTheGeneration) {
  const Value result = await<Value>(close_asr_stream());
  // The result keeps its full set of keys with nil where there is nothing to report, so a caller
  // can read the same keys as after a real close.
  EXPECT_EQ(result, Value::map({{"success"_kw, true},
                                {"discard?"_kw, false},
                                {"cleanup-started?"_kw, false},
                                {"fence-status"_kw, "already-closed"_kw},
                                {"provider"_kw, Value()},
                                {"provider-generation"_kw, Value()},
                                {"stream-id"_kw, Value()},
                                {"close-request-id"_kw, Value()},
                                {"transport-generation"_kw, Value()},
                                {"frontend-fence-status"_kw, Value()},
                                {"backend-fence-status"_kw, Value()}}));
  // Each of the two calls takes a number although there was nothing to close: 1 for the close and
  // 2 for the discard below.
  EXPECT_EQ(state().asr_stream_generation, 1);
  EXPECT_EQ(discard_asr_socket(), Value::map({{"success"_kw, true}, {"already-closed?"_kw, true}}));
  EXPECT_EQ(state().asr_stream_generation, 2);
}

TEST_F(SpeechStreamTest, DiscardingDropsTheSocketWithoutACloseRequest) {
  connect_active();
  auto socket = speech_socket();
  // Discarding skips the exchange with the backend, so the result is a short one without fence
  // statuses or a request id.
  EXPECT_EQ(await<Value>(close_asr_stream(Value::map({{"discard-socket?"_kw, true}}))),
            Value::map({{"success"_kw, true}, {"discarded?"_kw, true}, {"stream-id"_kw, "dev-asr-stream-1"}}));
  // The caller gave no reason, and the event reports the discard path's own, browser-offline.
  EXPECT_EQ(controller().events.back(),
            Value::map(
                {{"event-type"_kw, "closed"_kw}, {"transport-generation"_kw, 1}, {"reason"_kw, "browser-offline"_kw}}));
  pump_until([&] { return socket->is_closed(); });
  // The one message is the start, which shows that the socket was dropped without a close request.
  EXPECT_EQ(socket->texts().size(), 1u);
}

}  // namespace asr_stream_test
}  // namespace zorva::api::channels::asr_stream::testing
