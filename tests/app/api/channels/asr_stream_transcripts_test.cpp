// Transcript candidates and voice-activity reports: the frames they put on the session stream,
// their ids, and their failure while the session stream cannot send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/api/channels/asr_stream_test_support.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "core/uuid.h"

namespace zorva::api::channels::asr_stream::testing {
namespace asr_stream_transcripts_test {

// Submits transcript events and voice reports, then reads back what the backend received as EDN
// and compares whole maps, so a missing or extra key fails too. The fixture resets both the speech
// stream state and the session stream state around each test. A test first connects the session
// stream, sends through the functions under test, then polls the backend for the frames, which
// carry the same id as the result handed to the caller. The speech stream itself is not connected
// in these tests, since transcripts and reports travel over the session stream.
bool has_prefix_and_uuid(const Value& id, const std::string& prefix) {
  if (!id.is_string()) return false;
  const std::string_view s = id.as_string();
  // An id shorter than the prefix already fails here, because substr cuts to what is there. That
  // keeps the substr on the next line within range, where a start past the end would throw.
  if (s.substr(0, prefix.size()) != prefix) return false;
  const std::optional<Uuid> u = Uuid::parse(s.substr(prefix.size()));
  return u && u->version() == 4;
}

// Runs with a session stream connected to the development backend; it authenticates at once unless
// a test connects it itself.
class SpeechTranscriptsTest : public SpeechStreamTest {
 protected:
  // Signs in but does not connect, so a test can set a stream script or check the unconnected
  // state first.
  void SetUp() override {
    SpeechStreamTest::SetUp();
    session_sync::reset_for_testing();
    sign_in(user_);
  }
  // Undoes SetUp in reverse: the session stream is closed and its state cleared while the base
  // fixture is still up.
  void TearDown() override {
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    SpeechStreamTest::TearDown();
  }

  // The connect call succeeds before the backend has acknowledged the sign-in, and sends are
  // refused until then, hence the second wait. A failed ASSERT leaves this helper but not the
  // calling test.
  void connect_session_stream() {
    ASSERT_EQ(await<Value>(session_sync::connect_session_stream()), Value::map({{"success"_kw, true}}));
    pump_until([] { return session_sync::is_session_stream_authenticated(); });
  }

  // The first `n` transcript and voice-activity frames the backend received on the session stream.
  std::vector<Value> received(std::size_t n) {
    std::vector<Value> out;
    // Each poll reads all sockets again from their first frame, so the list is cleared first;
    // otherwise a frame would be counted once per poll. The result may hold more than `n` frames
    // if more have arrived, which lets callers check the size for extras.
    pump_until([&] {
      out.clear();
      for (const auto& s : backend().streams(devbackend::DevBackend::kSessionStreamPath))
        for (const std::string& t : s->texts()) {
          const Value m = edn::read(t);
          const Value intent = m.get("intent-key"_kw);
          // Other traffic on the session stream is skipped, so an index into the result counts
          // transcripts and reports alone.
          if (intent == "submit-transcript-event"_kw || intent == "report-asr-vad-activity"_kw) out.push_back(m);
        }
      return out.size() >= n;
    });
    return out;
  }
};

// The event has no id of its own, so one is generated. The test takes it from the result and
// expects it in the frame as request id, correlation id and the payload's event id.
TEST_F(SpeechTranscriptsTest, ATranscriptEventTravelsUnderOneIdThreeTimes) {
  connect_session_stream();
  const Value event = Value::map({{"event-type"_kw, "transcript-final"_kw},
                                  {"text"_kw, "the quick brown fox"},
                                  {"segment-id"_kw, "seg-3"},
                                  {"final?"_kw, true},
                                  {"provider"_kw, "whisper"_kw},
                                  {"start-ms"_kw, 120}});
  const Value result = await<Value>(submit_transcript_candidate(event));
  const Value id = result.get("request-id"_kw);
  EXPECT_TRUE(has_prefix_and_uuid(id, "local-transcript-")) << to_edn(id);
  EXPECT_EQ(result, Value::map({{"request-id"_kw, id}, {"success"_kw, true}}));
  // The payload is not a plain copy of the event: "event-type" becomes "event", "final?" is left
  // out, the provider "whisper" is replaced by "local", and the event id and contract version are
  // added. Text, segment id and start time pass unchanged.
  EXPECT_EQ(received(1)[0], Value::map({{"intent-key"_kw, "submit-transcript-event"_kw},
                                        {"request-id"_kw, id},
                                        {"correlation-id"_kw, id},
                                        {"payload"_kw, Value::map({{"text"_kw, "the quick brown fox"},
                                                                   {"segment-id"_kw, "seg-3"},
                                                                   {"provider"_kw, "local"_kw},
                                                                   {"start-ms"_kw, 120},
                                                                   {"event"_kw, "transcript-final"_kw},
                                                                   {"event-id"_kw, id},
                                                                   {"contract-version"_kw, 1}})}}));

  const Value again =
      await<Value>(submit_transcript_candidate(Value::map({{"event-type"_kw, "transcript-partial"_kw}})));
  EXPECT_NE(again.get("request-id"_kw), id) << "every event without an id gets a new one";
  // An id given by the caller is used as it stands, without the "local-transcript-" prefix.
  const Value given = await<Value>(submit_transcript_candidate(event.assoc("event-id"_kw, "ev-9")));
  EXPECT_EQ(given.get("request-id"_kw), Value("ev-9"));
  // Three events have been submitted by now, so index 2 is the one sent as "ev-9".
  const Value last = received(3)[2];
  EXPECT_EQ(get_in(last, {"payload"_kw, "event-id"_kw}), Value("ev-9"));
  EXPECT_EQ(last.get("request-id"_kw), Value("ev-9"));
  EXPECT_EQ(last.get("correlation-id"_kw), Value("ev-9"));
}

// Reports are flat frames with no payload or request id, and the result comes back directly
// instead of as a future. All cases share one connection.
TEST_F(SpeechTranscriptsTest, VoiceActivityReports) {
  connect_session_stream();
  struct Case {
    Value report;
    std::string id_prefix;  // empty: the id given
    Value frame_without_id;
  };
  const Value intent = Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}});
  // A missing flag is sent as false and gets a "vad-end-" id. The probability appears in the frame
  // just when the report has one, and 0.0 counts as having one.
  const std::vector<Case> cases = {
      {Value::map({{"speech-active?"_kw, true}, {"speech-probability"_kw, 0.87}}), "vad-start-",
       intent.assoc("speech-active?"_kw, true).assoc("speech-probability"_kw, 0.87)},
      {Value::map({{"speech-active?"_kw, false}}), "vad-end-", intent.assoc("speech-active?"_kw, false)},
      {Value::map(), "vad-end-", intent.assoc("speech-active?"_kw, false)},
      {Value::map({{"speech-active?"_kw, false}, {"speech-probability"_kw, 0.0}}), "vad-end-",
       intent.assoc("speech-active?"_kw, false).assoc("speech-probability"_kw, 0.0)},
      // Truthy but not true: the id says speech started, the flag says it is not active.
      {Value::map({{"speech-active?"_kw, "yes"}}), "vad-start-", intent.assoc("speech-active?"_kw, false)},
      {Value::map({{"speech-active?"_kw, true}, {"event-id"_kw, "v-1"}}), "", intent.assoc("speech-active?"_kw, true)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(to_edn(c.report));
    const Value result = report_vad_activity(c.report);
    // Each case sends one frame, so case i finds its own at index i once i + 1 have arrived.
    const Value frame = received(i + 1)[i];
    const Value id = frame.get("event-id"_kw);
    if (c.id_prefix.empty())
      EXPECT_EQ(id, c.report.get("event-id"_kw));
    else
      EXPECT_TRUE(has_prefix_and_uuid(id, c.id_prefix)) << to_edn(id);
    // The id differs on every run, so it is checked on its own above and removed before the rest
    // is compared.
    EXPECT_EQ(frame.dissoc("event-id"_kw), c.frame_without_id);
    EXPECT_EQ(result, Value::map({{"event-id"_kw, id}, {"success"_kw, true}}));
  }
}

TEST_F(SpeechTranscriptsTest, NothingIsSentBeforeTheSessionStreamIsAcknowledged) {
  const Value transcript_event = Value::map({{"event-type"_kw, "stream-error"_kw}});
  // Run in both states that must refuse. A refused transcript still gets a generated request id,
  // so the caller can tell which one was dropped.
  auto expect_refused = [&] {
    const Value transcript = await<Value>(submit_transcript_candidate(transcript_event));
    EXPECT_EQ(transcript.get("success"_kw), Value(false));
    EXPECT_EQ(transcript.get("dropped?"_kw), Value(true));
    EXPECT_TRUE(has_prefix_and_uuid(transcript.get("request-id"_kw), "local-transcript-"));
    EXPECT_EQ(
        transcript.get("error"_kw),
        Value::map({{"code"_kw, "session-stream-not-active"_kw},
                    {"message"_kw, "Local transcript was not sent because the session connection is not open."}}));
    EXPECT_EQ(report_vad_activity(Value::map({{"speech-active?"_kw, true}})),
              action_result::failure("session-stream-not-active"_kw,
                                     "VAD activity was not sent because the session connection is not open."));
  };
  expect_refused();  // no session stream at all

  // With no messages in its script the server does not acknowledge the sign-in by itself. The
  // stream stays open but unauthenticated until the test sends the acknowledgement below.
  backend().set_stream_script(std::string(devbackend::DevBackend::kSessionStreamPath),
                              devbackend::StreamScript{0, std::vector<std::string>{}});
  ASSERT_EQ(await<Value>(session_sync::connect_session_stream()), Value::map({{"success"_kw, true}}));
  // Waits for the socket to be open on the server's side, so the second round of refusals is due
  // to the missing acknowledgement and not to a missing connection.
  pump_until([&] {
    const auto s = backend().streams(devbackend::DevBackend::kSessionStreamPath);
    return !s.empty() && s[0]->is_open();
  });
  expect_refused();  // open, not yet acknowledged

  const auto server = backend().streams(devbackend::DevBackend::kSessionStreamPath)[0];
  server->send_edn(Value::map({{"stage"_kw, "request-authentication"_kw},
                               {"message-type"_kw, "authentication-ack"_kw},
                               {"authenticated?"_kw, true}}));
  pump_until([] { return session_sync::is_session_stream_authenticated(); });
  EXPECT_EQ(report_vad_activity(Value::map({{"event-id"_kw, "after"}})).get("success"_kw), Value(true));
  const std::vector<Value> frames = received(1);
  // Two transcripts and two reports were refused before this one. Had they been queued and flushed
  // on the acknowledgement, they would show up in this list as well.
  ASSERT_EQ(frames.size(), 1u) << "the refused ones were lost, not queued";
  EXPECT_EQ(frames[0].get("event-id"_kw), Value("after"));
}

// Ids are given in the events, so each result can be matched to its call without looking at the
// frames.
TEST_F(SpeechTranscriptsTest, TheAdapterOffersTheSameOperations) {
  connect_session_stream();
  const Adapter a = adapter();
  const Value via_local =
      await<Value>(a.send_local_event(Value::map({{"event-type"_kw, "transcript-partial"_kw}, {"event-id"_kw, "a"}})));
  const Value via_candidate = await<Value>(
      a.send_transcript_candidate(Value::map({{"event-type"_kw, "transcript-partial"_kw}, {"event-id"_kw, "b"}})));
  EXPECT_EQ(via_local.get("request-id"_kw), Value("a"));
  EXPECT_EQ(via_candidate.get("request-id"_kw), Value("b"));
  EXPECT_EQ(a.report_vad_activity(Value::map({{"event-id"_kw, "c"}})).get("event-id"_kw), Value("c"));
  EXPECT_EQ(received(3).size(), 3u);
  // The session stream is connected but no speech stream is, so the three sends above succeed
  // while the adapter reports itself inactive and refuses audio.
  EXPECT_FALSE(a.is_active());
  EXPECT_FALSE(a.is_connected());
  EXPECT_EQ(get_in(await<Value>(a.send_audio(Value::bytes({}))), {"error"_kw, "code"_kw}),
            "asr-stream-not-connected"_kw);
  // Closing when there is no speech stream is answered with a status, not an error.
  EXPECT_EQ(await<Value>(a.close(Value())).get("fence-status"_kw), "already-closed"_kw);
}

}  // namespace asr_stream_transcripts_test
}  // namespace zorva::api::channels::asr_stream::testing
