// The development backend recognising the speech stream itself, with a speech model the user
// passes (here the build's narrow random-weight model, copied alone into a folder of its own, so
// the backend has to put the voice-activity model beside it): a stream started over a raw socket
// and fed a recording comes back as transcript mini-syncs of the speaker's lines and a stored final
// transcript on the session stream; the same file installs as the on-device model. Without a
// model, starts are refused for good and no on-device model is offered.
#include <gtest/gtest.h>

#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/audio/local_asr_artifact_store.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/native_asr_worker.h"
#include "core/edn.h"
#include "core/slot.h"
#include "native_asr/audio_files.h"
#include "support/one_decode_thread.h"
#include "support/value_printing.h"

// After the application headers: Qt defines emit as a macro.
#include <QTemporaryDir>

#include "support/dev_backend_fixture.h"

namespace zorva::devbackend {
namespace speech_recognition_test {

namespace fs = std::filesystem;
namespace local_asr = app::audio::local_asr;
using std::chrono::milliseconds;

const std::string kSpeech = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A raw client socket and the text frames it received.
struct Client {
  std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
  std::vector<Value> frames;
  // The received frames whose `key` is `value`, in order.
  std::vector<Value> with(const char* key, const Value& value) const {
    std::vector<Value> out;
    for (const Value& f : frames)
      if (f.get(Value::keyword(key)) == value) out.push_back(f);
    return out;
  }
};

class SpeechRecognitionTest : public testing::DevBackendTest {
 protected:
  void configure_backend(DevBackend::Options& options) override {
    options.speech = DevBackend::Options::Speech::recognised;
    options.whisper_model = model_;
  }
  void SetUp() override {
    ASSERT_TRUE(support_.isValid());
    DevBackendTest::SetUp();
    support_scope_ = std::make_unique<SlotScope<local_asr::SupportDirectory>>(
        local_asr::support_directory_slot(), [dir = support_.path().toStdString()] { return dir; });
  }
  void TearDown() override {
    clients_.clear();
    settle();
    // Recognizers end their threads by themselves once released: look every 10 ms.
    const auto ended = [] { return app::audio::NativeAsrWorker::running_threads() == 0; };
    for (int i = 0; i < 6000 && !ended(); ++i) loop().pump_until(ended, milliseconds(10));
    EXPECT_TRUE(ended());
    support_scope_.reset();
    DevBackendTest::TearDown();
  }

  // A socket on `path` with the signed-in user's credentials, once the backend acknowledged it.
  Client& open(std::string_view path) {
    auto enc = [](const Value& v) {
      return QUrl::toPercentEncoding(QString::fromStdString(std::string(v.as_string()))).toStdString();
    };
    auto c = std::make_unique<Client>();
    Client* raw = c.get();
    QObject::connect(raw->socket.get(), &QWebSocket::textMessageReceived,
                     [raw](const QString& m) { raw->frames.push_back(edn::read(m.toStdString())); });
    raw->socket->open(QUrl(QString::fromStdString(
        "ws://127.0.0.1:" + std::to_string(backend().port()) + std::string(path) + "?access_token=" +
        enc(api::auth::session::id_token()) + "&zorva_session=" + enc(api::auth::session::auth_session_credential()))));
    pump_until([raw] { return !raw->frames.empty(); });
    EXPECT_EQ(raw->frames[0].get("authenticated?"_kw), Value(true));
    clients_.push_back(std::move(c));
    return *raw;
  }
  static void send(Client& c, const Value& message) {
    c.socket->sendTextMessage(QString::fromStdString(edn::print(message)));
  }
  Value start_message(const std::string& session_id) const {
    return Value::map({{"intent-key"_kw, "start-asr-stream"_kw},
                       {"session-id"_kw, session_id},
                       {"participant-id"_kw, user_.user_id},
                       {"language"_kw, "en"},
                       {"asr-provider"_kw, "soniox"_kw}});
  }
  // The reply to the start, once it came.
  Value started(Client& c) {
    pump_until([&] { return !c.with("intent-key", "start-asr-stream"_kw).empty(); });
    return c.with("intent-key", "start-asr-stream"_kw).front();
  }

  std::string model_;
  QTemporaryDir support_;
  std::unique_ptr<SlotScope<local_asr::SupportDirectory>> support_scope_;
  std::vector<std::unique_ptr<Client>> clients_;
};

class RecognisingBackendTest : public SpeechRecognitionTest {
 protected:
  RecognisingBackendTest() {
    model_ = (fs::path(model_dir_.path().toStdString()) / "ggml-user-model.bin").string();
    fs::copy_file(ZORVA_RANDOM_WHISPER_MODEL, model_);
  }
  QTemporaryDir model_dir_;
};

TEST_F(RecognisingBackendTest, TheStreamedSpeechComesBackAsLiveLinesAndAStoredTranscript) {
  sign_in(user_);
  const std::string session_id = backend().sessions().host_session(user_, "Den");
  Client& session = open(DevBackend::kSessionStreamPath);
  Client& speech = open(DevBackend::kAsrStreamPath);
  send(speech, start_message(session_id));
  const Value reply = started(speech);
  ASSERT_EQ(reply.get("success"_kw), Value(true)) << edn::print(reply);
  const Value stream = reply.get("action-result"_kw).get("data"_kw).get("tx-result"_kw);
  EXPECT_EQ(stream.get("asr-provider"_kw), "soniox"_kw);
  ASSERT_TRUE(stream.get("stream-id"_kw).is_string());

  // Two seconds of the recording in 100 ms frames (a partial decode and the close's), then the
  // close.
  const std::vector<int16_t> audio = zorva_asr_test::read_wav_pcm16(kSpeech);
  const std::size_t samples = std::min<std::size_t>(audio.size(), 2 * 16000);
  for (std::size_t at = 0; at < samples; at += 1600) {
    const std::size_t n = std::min<std::size_t>(1600, samples - at);
    speech.socket->sendBinaryMessage(
        QByteArray(reinterpret_cast<const char*>(audio.data() + at), static_cast<qsizetype>(n * 2)));
  }
  send(speech, Value::map({{"intent-key"_kw, "close-asr-stream"_kw},
                           {"close-request-id"_kw, "asr-close-1"},
                           {"stream-id"_kw, stream.get("stream-id"_kw)}}));
  pump_until([&] { return backend().sessions().snapshot(session_id).get("session/transcripts"_kw).count() > 0; });
  pump_until([&] { return !session.with("stage", "session-sync"_kw).empty(); });

  const Value stored = backend().sessions().snapshot(session_id).get("session/transcripts"_kw).nth(0);
  EXPECT_FALSE(to_text(stored.get("session-transcript/text"_kw)).empty());
  EXPECT_EQ(stored.get("session-transcript/asr-provider"_kw), "soniox"_kw);
  EXPECT_EQ(stored.get("session-transcript/speaker-member"_kw).get("session-membership/id"_kw),
            Value("membership-" + session_id + "-" + user_.user_id));

  // Every line is the speaker's, from the hosted provider, with its segment; partials come
  // first, and the final names the stored transcript before the sync that carries it.
  const std::vector<Value> lines = session.with("message-type", "transcript-mini-sync"_kw);
  ASSERT_GE(lines.size(), 2u) << "a partial and the final";
  for (const Value& line : lines) {
    EXPECT_EQ(line.get("session-id"_kw), Value(session_id));
    EXPECT_EQ(line.get("speaker-user-id"_kw), Value(user_.user_id));
    EXPECT_EQ(line.get("provider"_kw), "soniox"_kw);
    EXPECT_TRUE(line.get("segment-id"_kw).is_string()) << edn::print(line);
    EXPECT_FALSE(to_text(line.get("text"_kw)).empty());
  }
  EXPECT_EQ(lines.front().get("event"_kw), "transcript-partial"_kw);
  EXPECT_EQ(lines.front().get("final?"_kw), Value(false));
  const Value final_line = lines.back();
  EXPECT_EQ(final_line.get("event"_kw), "transcript-final"_kw);
  EXPECT_EQ(final_line.get("final?"_kw), Value(true));
  EXPECT_EQ(final_line.get("transcript-id"_kw), stored.get("session-transcript/id"_kw));
  EXPECT_EQ(final_line.get("text"_kw), stored.get("session-transcript/text"_kw));
  const auto at = [&](const Value& frame) { return std::find(session.frames.begin(), session.frames.end(), frame); };
  const Value sync = session.with("stage", "session-sync"_kw).back();
  EXPECT_EQ(sync.get("sync-metadata"_kw).get("transcript-id"_kw), stored.get("session-transcript/id"_kw));
  EXPECT_EQ(sync.get("sync-metadata"_kw).get("segment-id"_kw), final_line.get("segment-id"_kw));
  EXPECT_LT(at(final_line), at(sync));
}

TEST_F(RecognisingBackendTest, TheModelIsServedAsTheOnDeviceModelAndLoadsThere) {
  const StorageServer::ManifestFields& fields = backend().storage().manifest_fields();
  EXPECT_EQ(fields.whisperModelId, "ggml-user-model");
  const Value prepared = await<Value>(local_asr::prepareLocalAsrArtifacts());
  const std::string installed(prepared.get("whisper-path").as_string());
  EXPECT_EQ(fs::path(installed).filename(), "ggml-user-model.bin");
  EXPECT_TRUE(read_file(installed) == read_file(model_)) << "the installed model is the user's file";

  // On-device recognition loads it from where it was installed, the detector beside it.
  const auto worker = app::audio::NativeAsrWorker::start(installed).future();
  pump_until([&] { return worker.is_ready(); });
  ASSERT_FALSE(worker.has_error());
  worker.get()->dispose();
}

class ModellessBackendTest : public SpeechRecognitionTest {};

TEST_F(ModellessBackendTest, StartsAreRefusedForGoodAndNoOnDeviceModelIsOffered) {
  sign_in(user_);
  const std::string session_id = backend().sessions().host_session(user_, "Den");
  Client& speech = open(DevBackend::kAsrStreamPath);
  send(speech, start_message(session_id));
  EXPECT_EQ(started(speech), edn::read(R"({:intent-key :start-asr-stream :success false
    :error {:code :asr-provider-unavailable
            :message "No speech model is configured for the development backend."
            :details {:intent-key :start-asr-stream :terminal? true}}})"));

  const auto prepared = local_asr::prepareLocalAsrArtifacts();
  pump_until([&] { return prepared.is_ready(); });
  ASSERT_TRUE(prepared.has_error());
  try {
    prepared.get();
  } catch (const local_asr::LocalAsrArtifactException& e) {
    EXPECT_EQ(e.code(), "manifest-download-failed");
    EXPECT_EQ(e.status(), std::optional<int>(404));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another failure: " << e.what();
  }
}

}  // namespace speech_recognition_test
}  // namespace zorva::devbackend
