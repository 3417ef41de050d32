// PulseDaemon: a private PulseAudio daemon for tests, on a socket in a fresh temporary folder,
// with one null sink ("zorva_test_a") as the default sink. PULSE_SERVER is pointed at it for the
// life of the fixture, so libpulse in this process reaches it and nothing else; the pactl, pacat
// and parec it runs name it themselves, so that a test may run several daemons.
//
// Beside the daemon it offers what audio tests need: more null sinks, a virtual microphone fed
// from a WAV file, recording a sink's monitor, unloading modules, and killing and restarting the
// daemon (on the same socket) to show how clients live through a server going away.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorva::testing {

class PulseDaemon {
 public:
  // 3.5 s of speech (the start of the shared JFK recording), 16 kHz mono, made at build time.
  static const char* const kSpeechWav;
  // The synthesised sentence the speech-library tests use, 16 kHz mono, made at build time.
  static const char* const kSentenceWav;

  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Empty when the daemon is up; otherwise why it is not.
  const std::string& error() const { return error_; }
  const std::string& server() const { return server_; }

  // Runs `pactl <args>` against the daemon; returns its trimmed output.
  // Throws std::runtime_error when pactl fails.
  std::string pactl(const std::string& args) const;

  // Loads a null sink; returns the module's index (for unloadModule).
  std::string addNullSink(const std::string& name, const std::string& description = "");
  void unloadModule(const std::string& index);

  // A virtual microphone: the null sink "zorva_feed", whose monitor becomes the source
  // "zorva_mic" (module-remap-source), made the default source. Returns the source's name.
  std::string addVirtualMicrophone();
  // Another virtual microphone, not made the default: the null sink "<name>_feed", whose monitor
  // becomes the source `name`. Returns the index of the source's module (for unloadModule).
  std::string addNamedMicrophone(const std::string& name);
  // Plays a WAV file into `sink` with pacat, in the background (stopped with the fixture).
  void play(const std::string& wavPath, const std::string& sink = "zorva_feed");

  // Records `sink`'s monitor with parec as raw s16le at `rate` Hz and `channels` channels until
  // stopRecording, which returns what was recorded. Returns once the server has the recorder's
  // stream, so what plays from then on is heard. Several sinks may be recorded at once; a
  // recording cut short by the daemon's end still returns what it got.
  void startRecording(const std::string& sink, int rate = 16000, int channels = 1);
  // REQUIRES: exactly one sink is being recorded.
  std::vector<std::uint8_t> stopRecording();
  std::vector<std::uint8_t> stopRecording(const std::string& sink);

  // Kills the daemon outright: clients lose the server without a goodbye.
  void kill();
  // Starts a fresh daemon on the same socket (with only the default null sink). Returns false
  // when it did not start; error() then says why.
  bool restart();

 private:
  bool launch();
  pid_t spawn(const std::vector<std::string>& args, const std::string& outputFile = "");
  void endChild(pid_t pid);

  std::string dir_;
  std::string server_;
  std::string error_;
  pid_t pid_ = -1;
  std::vector<pid_t> players_;
  struct Recorder {
    std::string sink;
    pid_t pid;
    std::string file;
  };
  std::vector<Recorder> recorders_;
};

}  // namespace zorva::testing
