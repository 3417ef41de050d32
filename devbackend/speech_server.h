// The development backend's side of the speech stream. Loop thread only.
//
// It answers the frames a hosted listening run sends: the start message with a success reply
// (a fresh stream id, provider generation 1, the :soniox provider), a failure reply (also for a
// start that names a refused provider) or nothing;
// control requests, wake hints among them (whose reply carries provider generation 2), with a
// success reply or nothing; close requests with
// an acknowledgement that carries :fence-status :fenced, or nothing. Binary audio frames get no
// reply. The socket records every text and binary frame it receives (StreamConnection), so tests
// compare bytes there.
#pragma once

#include <cstdint>

#include "core/value.h"

namespace zorva::devbackend {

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
  void set_script(SpeechScript script) { script_ = std::move(script); }
  const SpeechScript& script() const { return script_; }

  // One text frame, already read as EDN, that arrived on a speech stream.
  void on_text(StreamConnection& c, const Value& message);

 private:
  SpeechScript script_;
  std::int64_t streams_started_ = 0;
};

}  // namespace zorva::devbackend
