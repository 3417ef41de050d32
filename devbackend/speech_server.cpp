/*
 * Answers the messages of speech streams, either from a script or by running one recognizer for
 * each connection. In recognising mode a start stores a Run in runs_ and loads the recognizer
 * asynchronously; audio is held in the Run until the recognizer's stream opens, then fed to it,
 * and the resulting events go through take_event to the SessionServer. finish takes the Run out of
 * the map, marks it finished and lets the recognizer go after a last flush. Callbacks can outlive
 * both the stream and the server, so they share the Run and reach the server only through a weak
 * pointer to self_.
 */
#include "devbackend/speech_server.h"

#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/native_asr_worker.h"
#include "core/error.h"
#include "core/log.h"
#include "devbackend/dev_backend.h"
#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

using app::audio::NativeAsrWorker;

// The result sits under :action-result, :data, :tx-result. Scripted and recognising replies are
// both built here, so they keep one shape.
Value reply(const Value& intent, const Value& tx_result) {
  return Value::map({{"intent-key"_kw, intent},
                     {"success"_kw, true},
                     {"action-result"_kw, Value::map({{"data"_kw, Value::map({{"tx-result"_kw, tx_result}})}})}});
}

// A refused start; `terminal` tells the client that trying again will not help.
Value refusal(const Value& intent, std::string message, bool terminal = false) {
  // The intent stands both at the top and in the details; :terminal? is left out altogether when
  // it would be false.
  Value details = Value::map({{"intent-key"_kw, intent}});
  if (terminal) details = std::move(details).assoc("terminal?"_kw, true);
  return Value::map({{"intent-key"_kw, intent},
                     {"success"_kw, false},
                     {"error"_kw, Value::map({{"code"_kw, "asr-provider-unavailable"_kw},
                                              {"message"_kw, std::move(message)},
                                              {"details"_kw, std::move(details)}})}});
}

// Anything that is not a string, nil included, counts as blank, so a caller may use as_string()
// once this returned false.
bool is_blank(const Value& text) {
  return !text.is_string() || text.as_string().find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// One recognised stream: its recognizer (null until loaded) and where its transcripts go.
struct SpeechServer::Run {
  StreamConnection* connection = nullptr;  // the backend keeps every connection it made
  std::string stream_id;
  std::string session_id;
  std::string speaker_user_id;
  // Set when the load succeeds, which is before `started`; audio that comes between the two is
  // still held in `waiting`.
  std::shared_ptr<NativeAsrWorker> worker;
  bool started = false;              // the recognizer's stream is open: audio goes straight to it
  bool finished = false;             // closed: nothing more is fed, the recognizer is let go
  std::vector<std::string> waiting;  // audio that came before the recognizer's stream opened
};

// self_ is a box holding a pointer to this server. Callbacks hold the box weakly and must test
// both that it still exists and that the pointer in it is not null.
SpeechServer::SpeechServer(SessionServer& sessions)
    : sessions_(sessions), self_(std::make_shared<SpeechServer*>(this)) {}

SpeechServer::~SpeechServer() {
  *self_ = nullptr;
  // The box is emptied before this loop, so a callback set off by a dispose finds no server. A
  // recognizer still loading is not reached here; its load callback disposes it.
  for (auto& [c, run] : runs_)
    if (run->worker) run->worker->dispose();
}

void SpeechServer::recognise_with(const std::string& model_path, const std::string& vad_model) {
  // Set even for an empty path: starts then go to start_recognising and are refused there instead
  // of being answered by the script.
  recognising_ = true;
  // Cleared first, so when this method throws below, no model is configured and starts are
  // refused. Resetting the folder object deletes the folder of an earlier call.
  model_path_.clear();
  model_dir_.reset();
  if (model_path.empty()) return;
  namespace fs = std::filesystem;
  // A relative symlink target is resolved from the link's own folder, so the links made below need
  // absolute paths.
  const fs::path model = fs::absolute(model_path);
  const fs::path vad_name = fs::path(vad_model).filename();
  if (fs::exists(model.parent_path() / vad_name)) {
    model_path_ = model.string();
    return;
  }
  // The library looks for the voice-activity model in the speech model's folder.
  auto dir = std::make_unique<QTemporaryDir>();
  const fs::path linked = fs::path(dir->path().toStdString()) / model.filename();
  std::error_code ec;
  if (dir->isValid()) fs::create_symlink(model, linked, ec);
  // Tried only when the first link worked, so `ec` keeps the error of the step that failed.
  if (dir->isValid() && !ec) fs::create_symlink(fs::absolute(vad_model), linked.parent_path() / vad_name, ec);
  if (!dir->isValid() || ec)
    throw Error("The development backend cannot make a folder for the speech model: " + ec.message());
  model_path_ = linked.string();
  // The folder is deleted together with this object, so it must live as long as model_path_ points
  // into it.
  model_dir_ = std::move(dir);
}

void SpeechServer::on_text(StreamConnection& c, const Value& message) {
  const Value intent = message.get("intent-key"_kw);
  if (intent == "start-asr-stream"_kw && recognising_) {
    start_recognising(c, message);
    return;
  }
  if (intent == "start-asr-stream"_kw) {
    // No reply at all: the client is left waiting for its start.
    if (script_.start == SpeechScript::Start::none) return;
    const bool refused =
        script_.refused_providers.is_set() && script_.refused_providers.contains(message.get("asr-provider"_kw));
    if (script_.start == SpeechScript::Start::failure || refused) {
      c.send_edn(refusal(intent, "The speech service could not start a stream."));
      return;
    }
    // The counter is raised before use, so the first stream is "dev-asr-stream-1". Recognised
    // streams draw from the same counter.
    Value data = Value::map({{"stream-id"_kw, "dev-asr-stream-" + std::to_string(++streams_started_)},
                             {"provider-generation"_kw, 1},
                             {"asr-provider"_kw, "soniox"_kw}});
    // Script entries replace defaults of the same key and add the others: {:provider-generation 3}
    // changes the generation and keeps the id and provider.
    if (script_.start_data.is_map())
      for (const MapEntry& e : script_.start_data.entries()) data = std::move(data).assoc(e.key, e.val);
    c.send_edn(reply(intent, data));
    return;
  }
  if (intent == "close-asr-stream"_kw) {
    // The stream is finished even when the script leaves the close unanswered. The acknowledgement
    // does not wait for the flush, so a last transcript may follow it.
    if (recognising_) finish(c);
    if (!script_.answer_close) return;
    const Value id = message.get("close-request-id"_kw);
    // The request's id is given twice, in the data and at the top level of the reply.
    c.send_edn(reply(intent, Value::map({{"fence-status"_kw, "fenced"_kw},
                                         {"close-request-id"_kw, id},
                                         {"stream-id"_kw, message.get("stream-id"_kw)}}))
                   .assoc("close-request-id"_kw, id));
    return;
  }
  // Whatever is left counts as a control request only with a keyword intent and a :payload key;
  // other messages are dropped. The script decides this in recognising mode too.
  if (!intent.is_keyword() || !message.contains("payload"_kw) || !script_.answer_controls) return;
  // A wake hands the stream to a fresh provider instance: its generation follows the start's.
  Value data = Value::map({{"accepted?"_kw, true}});
  if (intent == "wake-asr-stream"_kw) data = std::move(data).assoc("provider-generation"_kw, 2);
  c.send_edn(reply(intent, data));
}

void SpeechServer::start_recognising(StreamConnection& c, const Value& message) {
  const Value intent = message.get("intent-key"_kw);
  if (model_path_.empty()) {
    c.send_edn(refusal(intent, kNoModelMessage, true));
    return;
  }
  const Account* account = c.account();
  const Value asked = message.get("session-id"_kw);
  std::string session_id = asked.is_string() ? std::string(asked.as_string()) : std::string();
  // A session id that is missing or unknown to the session server falls back to the session the
  // account is placed in; if that is empty too, the start is refused.
  if (account && (session_id.empty() || !sessions_.has_session(session_id)))
    session_id = sessions_.placement_of(account->user_id);
  if (!account || session_id.empty()) {
    c.send_edn(refusal(intent, "The speech stream is not in a session."));
    return;
  }
  finish(c);  // a second start on one socket replaces the first stream
  auto run = std::make_shared<Run>();
  run->connection = &c;
  run->stream_id = "dev-asr-stream-" + std::to_string(++streams_started_);
  run->session_id = session_id;
  run->speaker_user_id = account->user_id;
  // Stored before the load begins, so audio arriving meanwhile finds its Run and waits there, and
  // a close can mark it finished. It must come after finish(c), which would otherwise end this new
  // Run.
  runs_[&c] = run;
  const Value language = message.get("language"_kw);
  const std::string lang = language.is_string() ? std::string(language.as_string()) : std::string();

  std::weak_ptr<SpeechServer*> weak = self_;
  // Serves both a failed load, when there is no worker yet, and a failed stream start. A finished
  // run gets no late failure reply.
  auto refuse = [weak, run, intent](std::exception_ptr e) {
    const std::shared_ptr<SpeechServer*> self = weak.lock();
    if (!self || !*self || run->finished) return;
    const std::string why = log::describe(e);
    log::line("[DEVBACKEND] speech recognizer failed", Value::map({{"cause"_kw, why}}));
    // The Run stays in runs_ until a close or a new start; until then on_binary drops its frames
    // because of this flag.
    run->finished = true;
    if (run->worker) run->worker->dispose();
    run->connection->send_edn(refusal(intent, "The speech model could not be started: " + why));
  };
  NativeAsrWorker::start(model_path_)
      .future()
      .then(
          [weak, run, intent, lang, refuse](std::shared_ptr<NativeAsrWorker> worker) {
            const std::shared_ptr<SpeechServer*> self = weak.lock();
            // The stream was closed, or the server destroyed, during the load. Nothing else knows
            // this worker yet, so it is disposed here.
            if (!self || !*self || run->finished) {
              worker->dispose();
              return;
            }
            run->worker = worker;
            worker->startStream(run->stream_id, lang)
                .then(
                    [weak, run, intent] {
                      // Tested again because a close can come between the load and the stream's
                      // opening; finish has then already disposed the worker.
                      const std::shared_ptr<SpeechServer*> alive = weak.lock();
                      if (!alive || !*alive || run->finished) return;
                      // Must be set before the held audio is replayed, or on_binary would put each
                      // chunk back into `waiting`.
                      run->started = true;
                      run->connection->send_edn(reply(intent, Value::map({{"stream-id"_kw, run->stream_id},
                                                                          {"provider-generation"_kw, 1},
                                                                          {"asr-provider"_kw, "soniox"_kw}})));
                      // The client gets its success reply first, then the held chunks go through
                      // on_binary in the order they arrived.
                      std::vector<std::string> waiting = std::move(run->waiting);
                      for (const std::string& bytes : waiting) (*alive)->on_binary(*run->connection, bytes);
                    },
                    refuse);
          },
          refuse);
}

void SpeechServer::on_binary(StreamConnection& c, const std::string& bytes) {
  auto it = runs_.find(&c);
  // Scripted streams have no Run, so their audio ends here.
  if (it == runs_.end() || it->second->finished) return;
  const std::shared_ptr<Run> run = it->second;
  // The library takes whole 16-bit samples only.
  if (bytes.empty() || bytes.size() % 2 != 0) return;
  if (!run->started) {
    run->waiting.push_back(bytes);
    return;
  }
  std::weak_ptr<SpeechServer*> weak = self_;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  run->worker->acceptAudioEvent(std::span<const std::uint8_t>(data, bytes.size()))
      .then(
          [weak, run](Value event) {
            const std::shared_ptr<SpeechServer*> self = weak.lock();
            // `finished` is not tested: audio fed before a close may still yield its transcripts
            // after it.
            if (self && *self) (*self)->take_event(run, event);
          },
          [](std::exception_ptr e) {
            // One failed chunk is only logged; the run goes on and later frames are still fed.
            log::line("[DEVBACKEND] speech recognizer failed", Value::map({{"cause"_kw, log::describe(e)}}));
          });
}

void SpeechServer::on_closed(StreamConnection& c) {
  if (recognising_) finish(c);
}

void SpeechServer::finish(StreamConnection& c) {
  auto it = runs_.find(&c);
  if (it == runs_.end()) return;
  const std::shared_ptr<Run> run = it->second;
  // Erased at once, so a repeated close finds nothing and a new start can take the connection's
  // place.
  runs_.erase(it);
  // A refused run was already disposed by its failure callback.
  if (run->finished) return;
  run->finished = true;
  // Not loaded yet: the load's callback lets the recognizer go.
  if (!run->worker) return;
  const std::shared_ptr<NativeAsrWorker> worker = run->worker;
  // Loaded, but its stream is not open: no audio was fed, so there is nothing to flush.
  if (!run->started) {
    worker->dispose();
    return;
  }
  // The flush queues behind the audio still on its way, so its final is the stream's last word.
  std::weak_ptr<SpeechServer*> weak = self_;
  // The callbacks own the worker now that the Run has left the map, and dispose it on success and
  // on failure, even when the server is gone.
  worker->flushEvent().then(
      [weak, run, worker](Value event) {
        if (const std::shared_ptr<SpeechServer*> self = weak.lock(); self && *self) (*self)->take_event(run, event);
        worker->dispose();
      },
      [worker](std::exception_ptr) { worker->dispose(); });
}

void SpeechServer::take_event(const std::shared_ptr<Run>& run, const Value& event) {
  // Events arrive later than their audio, and the session may have ended meanwhile.
  if (!event.is_map() || !sessions_.has_session(run->session_id)) return;
  // The recognizer's events have string keys, unlike the keyword keys of client messages.
  const Value type = event.get("event");
  const Value text = event.get("text");
  const Value segment = event.get("segment-id");
  if (is_blank(text)) return;
  // A partial is only pushed to the session, while a final goes to add_recognised_transcript; both
  // carry the recognizer's segment id. Other event types are ignored.
  if (type == Value("transcript-partial")) {
    sessions_.push_transcript_mini_sync(run->session_id, Value::map({{"segment-id"_kw, segment},
                                                                     {"text"_kw, text},
                                                                     {"speaker-user-id"_kw, run->speaker_user_id},
                                                                     {"final?"_kw, false},
                                                                     {"event"_kw, "transcript-partial"_kw},
                                                                     {"provider"_kw, "soniox"_kw}}));
  } else if (type == Value("transcript-final")) {
    sessions_.add_recognised_transcript(run->session_id, run->speaker_user_id, text.as_string(), segment);
  }
}

}  // namespace zorva::devbackend
