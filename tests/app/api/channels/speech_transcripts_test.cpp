// Transcript candidates and voice-activity reports: the frames they put on the session stream,
// their ids, and their failure while the session stream cannot send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/api/channels/speech_test_support.h"
#include "core/uuid.h"

namespace zorva::api::channels::asr_stream::testing {
namespace {

// Checks the frames that transcript candidates and voice-activity reports put on the session
// stream, and the results their callers get. The fixture replaces the frame sender with one that
// parses each text into frames_, or refuses it while open_ is false, so no real session connection
// is needed. Ids made by the code are random; tests therefore read the id back and use it in the
// expected value, while this helper checks its shape: a fixed prefix followed by a version 4 UUID.
// Ids given by the caller are expected back unchanged.
bool has_prefix_and_uuid(const Value& id, const std::string& prefix) {
  if (!id.is_string()) return false;
  const std::string_view s = id.as_string();
  if (s.substr(0, prefix.size()) != prefix) return false;
  const std::optional<Uuid> u = Uuid::parse(s.substr(prefix.size()));
  return u && u->version() == 4;
}

class SpeechTranscriptsTest : public SpeechStreamTest {
 protected:
  void SetUp() override {
    SpeechStreamTest::SetUp();
    // The sender's return value tells the stream code whether the frame went out. Frames are kept
    // parsed, so comparisons do not depend on the order in which map keys are printed.
    set_session_frame_sender([this](const std::string& text) {
      if (!open_) return false;
      frames_.push_back(edn::read(text));
      return true;
    });
  }

  // Read on each send, so a test can close the session stream after SetUp has installed the
  // sender.
  bool open_ = true;
  std::vector<Value> frames_;
};

TEST_F(SpeechTranscriptsTest, ATranscriptEventTravelsUnderOneIdThreeTimes) {
  // The frame differs from this event in several ways: :event-type becomes :event, :final? is left
  // out, :provider turns from :whisper into :local, and the event id and contract version are
  // added.
  const Value event = Value::map({{"event-type"_kw, "transcript-final"_kw},
                                  {"text"_kw, "the quick brown fox"},
                                  {"segment-id"_kw, "seg-3"},
                                  {"final?"_kw, true},
                                  {"provider"_kw, "whisper"_kw},
                                  {"start-ms"_kw, 120}});
  const Value result = await<Value>(submit_transcript_candidate(event));
  ASSERT_EQ(frames_.size(), 1u);
  // The id is taken from the result first, because the frame must repeat it as request id,
  // correlation id and the payload's event id.
  const Value id = result.get("request-id"_kw);
  EXPECT_TRUE(has_prefix_and_uuid(id, "local-transcript-")) << to_edn(id);
  EXPECT_EQ(result, Value::map({{"request-id"_kw, id}, {"success"_kw, true}}));
  EXPECT_EQ(frames_[0], Value::map({{"intent-key"_kw, "submit-transcript-event"_kw},
                                    {"request-id"_kw, id},
                                    {"correlation-id"_kw, id},
                                    {"payload"_kw, Value::map({{"text"_kw, "the quick brown fox"},
                                                               {"segment-id"_kw, "seg-3"},
                                                               {"provider"_kw, "local"_kw},
                                                               {"start-ms"_kw, 120},
                                                               {"event"_kw, "transcript-final"_kw},
                                                               {"event-id"_kw, id},
                                                               {"contract-version"_kw, 1}})}}));

  const Value again = await<Value>(submit_transcript_candidate(Value::map({{"event-type"_kw, "transcript-partial"_kw}})));
  EXPECT_NE(again.get("request-id"_kw), id) << "every event without an id gets a new one";
  // The original event has no id, so assoc adds one. A given id is used as it stands, without the
  // local-transcript prefix.
  const Value given = await<Value>(submit_transcript_candidate(event.assoc("event-id"_kw, "ev-9")));
  EXPECT_EQ(given.get("request-id"_kw), Value("ev-9"));
  EXPECT_EQ(get_in(frames_.back(), {"payload"_kw, "event-id"_kw}), Value("ev-9"));
  EXPECT_EQ(frames_.back().get("correlation-id"_kw), Value("ev-9"));
}

TEST_F(SpeechTranscriptsTest, VoiceActivityReports) {
  struct Case {
    Value report;
    std::string id_prefix;  // empty: the id given
    // The expected frame leaves out :event-id, since a generated id cannot be written down in the
    // table.
    Value frame_without_id;
  };
  // A missing flag is reported as false with an end id. The probability is sent only when the
  // report has one, and 0.0 counts as having one.
  const std::vector<Case> cases = {
      {Value::map({{"speech-active?"_kw, true}, {"speech-probability"_kw, 0.87}}), "vad-start-",
       Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}, {"speech-active?"_kw, true}, {"speech-probability"_kw, 0.87}})},
      {Value::map({{"speech-active?"_kw, false}}), "vad-end-",
       Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}, {"speech-active?"_kw, false}})},
      {Value::map(), "vad-end-", Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}, {"speech-active?"_kw, false}})},
      {Value::map({{"speech-active?"_kw, false}, {"speech-probability"_kw, 0.0}}), "vad-end-",
       Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}, {"speech-active?"_kw, false}, {"speech-probability"_kw, 0.0}})},
      // Truthy but not true: the id says speech started, the flag says it is not active.
      {Value::map({{"speech-active?"_kw, "yes"}}), "vad-start-",
       Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}, {"speech-active?"_kw, false}})},
      {Value::map({{"speech-active?"_kw, true}, {"event-id"_kw, "v-1"}}), "",
       Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw}, {"speech-active?"_kw, true}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_edn(c.report));
    // Frames from the previous case have to go, or the size check below would count them too.
    frames_.clear();
    const Value result = report_vad_activity(c.report);
    ASSERT_EQ(frames_.size(), 1u);
    const Value id = frames_[0].get("event-id"_kw);
    if (c.id_prefix.empty())
      EXPECT_EQ(id, c.report.get("event-id"_kw));
    else
      EXPECT_TRUE(has_prefix_and_uuid(id, c.id_prefix)) << to_edn(id);
    EXPECT_EQ(frames_[0].dissoc("event-id"_kw), c.frame_without_id);
    EXPECT_EQ(result, Value::map({{"event-id"_kw, id}, {"success"_kw, true}}));
  }
}

// The two operations fail in different shapes. A transcript result keeps its generated id and is
// marked as dropped, while a voice-activity report returns a plain start failure.
TEST_F(SpeechTranscriptsTest, NothingIsSentWhileTheSessionStreamIsNotOpen) {
  open_ = false;
  const Value transcript = await<Value>(submit_transcript_candidate(Value::map({{"event-type"_kw, "stream-error"_kw}})));
  EXPECT_EQ(transcript.get("success"_kw), Value(false));
  EXPECT_EQ(transcript.get("dropped?"_kw), Value(true));
  EXPECT_TRUE(has_prefix_and_uuid(transcript.get("request-id"_kw), "local-transcript-"));
  EXPECT_EQ(transcript.get("error"_kw),
            Value::map({{"code"_kw, "session-stream-not-active"_kw},
                        {"message"_kw, "Local transcript was not sent because the session connection is not open."}}));
  EXPECT_EQ(report_vad_activity(Value::map({{"speech-active?"_kw, true}})),
            start_failure("session-stream-not-active"_kw,
                          "VAD activity was not sent because the session connection is not open."));
  // The sender refuses before it stores anything, so an empty list confirms that neither call got
  // a frame through.
  EXPECT_TRUE(frames_.empty());
}

// The adapter's two transcript operations and its activity report all reach the fixture's sender.
// No speech stream is connected here, which fixes the answers of the remaining operations.
TEST_F(SpeechTranscriptsTest, TheAdapterOffersTheSameOperations) {
  const Adapter a = adapter();
  const Value via_local = await<Value>(a.send_local_event(Value::map({{"event-type"_kw, "transcript-partial"_kw}, {"event-id"_kw, "a"}})));
  const Value via_candidate =
      await<Value>(a.send_transcript_candidate(Value::map({{"event-type"_kw, "transcript-partial"_kw}, {"event-id"_kw, "b"}})));
  EXPECT_EQ(via_local.get("request-id"_kw), Value("a"));
  EXPECT_EQ(via_candidate.get("request-id"_kw), Value("b"));
  EXPECT_EQ(a.report_vad_activity(Value::map({{"event-id"_kw, "c"}})).get("event-id"_kw), Value("c"));
  // Two transcripts and one activity report make three frames; the audio and close calls below
  // need the speech stream instead.
  EXPECT_EQ(frames_.size(), 3u);
  EXPECT_FALSE(a.is_active());
  EXPECT_FALSE(a.is_connected());
  EXPECT_EQ(get_in(await<Value>(a.send_audio(Value::bytes({}))), {"error"_kw, "code"_kw}), "asr-stream-not-connected"_kw);
  // Closing with nothing open is not an error: the result says that the stream was already closed.
  EXPECT_EQ(await<Value>(a.close(Value())).get("fence-status"_kw), "already-closed"_kw);
}

}  // namespace
}  // namespace zorva::api::channels::asr_stream::testing
