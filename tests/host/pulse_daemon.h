// PulseDaemon: a private PulseAudio daemon for tests, on a socket in a fresh
// temporary folder, with one null sink ("zorva_test_a") as the default sink.
// PULSE_SERVER is pointed at it for the life of the fixture, so libpulse in
// this process and the pactl it runs both reach it and nothing else.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorva::host::testing {

class PulseDaemon {
 public:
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

 private:
  std::string dir_;
  std::string server_;
  std::string error_;
  pid_t pid_ = -1;
};

}  // namespace zorva::host::testing
