// The development backend's side of the speech stream. Loop thread only.
//
// By default it answers by its script: the start message with a success reply (a fresh stream
// id, provider generation 1, the :soniox provider), a failure reply (also for a start that names
// a refused provider) or nothing; control requests, wake hints among them (whose reply carries
// provider generation 2), with a success reply or nothing; close requests with an
// acknowledgement that carries :fence-status :fenced, or nothing. Binary audio frames get no
// reply. The socket records every text and binary frame it receives (StreamConnection), so tests
// compare bytes there.
//
// Recognising instead (recognise_with), each started stream gets its own recognizer of the
// speech library (the worker on-device recognition uses) over the configured model: the success
// reply follows the model's load, the binary frames (16-bit mono PCM at 16 kHz) are fed to it in
// order, a partial becomes a transcript mini-sync of the speaker's line to every member of the
// stream's session, and a final is stored in the session (SessionServer::
// add_recognised_transcript). A close request or a dropped socket flushes the utterance under way
// and releases the recognizer. Without a model every start is refused with
// :asr-provider-unavailable.
#pragma once

#include <QTemporaryDir>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/value.h"

namespace zorva::devbackend {

class SessionServer;
class StreamConnection;

struct SpeechScript {
  enum class Start { success, failure, none };
  Start start = Start::success;
  // Laid over the success reply's data ({:stream-id :provider-generation :asr-provider}).
  Value start_data{};
  // A set of providers (:custom, :soniox) whose starts get the failure reply whatever `start` says.
  Value refused_providers{};
  bool answer_controls = true;
  bool answer_close = true;
};

class SpeechServer {
 public:
  static constexpr const char* kNoModelMessage = "No speech model is configured for the development backend.";

  explicit SpeechServer(SessionServer& sessions);
  ~SpeechServer();
  SpeechServer(const SpeechServer&) = delete;
  SpeechServer& operator=(const SpeechServer&) = delete;

  void set_script(SpeechScript script) { script_ = std::move(script); }
  const SpeechScript& script() const { return script_; }

  // Recognises with the whisper.cpp model at `model_path` from now on ("" for none: starts are
  // refused). The speech library wants the voice-activity model `vad_model` beside the speech
  // model; when it is not there, both are linked into a private folder. Throws zorva::Error when
  // that folder cannot be made.
  void recognise_with(const std::string& model_path, const std::string& vad_model);
  bool is_recognising() const { return recognising_; }

  // One text frame, already read as EDN, that arrived on a speech stream.
  void on_text(StreamConnection& c, const Value& message);
  // One binary frame that arrived on a speech stream.
  void on_binary(StreamConnection& c, const std::string& bytes);
  // The stream's socket closed.
  void on_closed(StreamConnection& c);

 private:
  struct Run;

  void start_recognising(StreamConnection& c, const Value& message);
  void take_event(const std::shared_ptr<Run>& run, const Value& event);
  void finish(StreamConnection& c);

  SessionServer& sessions_;
  SpeechScript script_;
  std::int64_t streams_started_ = 0;
  bool recognising_ = false;
  std::string model_path_;  // "" without a model
  std::unique_ptr<QTemporaryDir> model_dir_;
  std::map<const StreamConnection*, std::shared_ptr<Run>> runs_;
  // Cleared on destruction: callbacks of recognizers still at work find it empty.
  std::shared_ptr<SpeechServer*> self_;
};

}  // namespace zorva::devbackend
