/*
 * Starts a private pulseaudio process for a test and stops it again. The constructor makes a
 * temporary folder, launches the daemon with its files there, reads the daemon's pid back and only
 * then exports PULSE_SERVER. A failed step sets error_ and returns early, so error() has to be
 * checked before the daemon is used. The destructor signals the pid that was read, and pactl()
 * runs through a shell helper that relies on the exported variable to reach the daemon.
 */
#include "pulse_daemon.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zorva::host::testing {

namespace {

// Merges stderr into the output so that a failed command's message is kept. The code is -1 when
// popen fails or the command does not exit normally.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  int status = pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

PulseDaemon::PulseDaemon() {
  char tmpl[] = "/tmp/zorva-pulse-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  server_ = "unix:" + dir_ + "/native";
  // Daemonized, the launcher exits only once the daemon has loaded its
  // modules and serves its socket, so no polling is needed.
  std::vector<std::string> args = {
      "pulseaudio", "-n", "--daemonize=yes", "--system=false", "--exit-idle-time=-1", "--use-pid-file=yes",
      "--realtime=false", "--high-priority=false", "--log-target=file:" + dir_ + "/log",
      "--load=module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
      "--load=module-null-sink sink_name=zorva_test_a sink_properties=device.description=ZorvaTestA"};
  pid_t launcher = fork();
  if (launcher == 0) {
    // Set after the fork, so only the child sees these folders and the test process keeps its own.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("pulseaudio", argv.data());
    // Reached only if execvp fails; the non-zero code makes the parent's status check report the
    // failed start.
    _exit(127);
  }
  int status = 0;
  if (launcher < 0 || waitpid(launcher, &status, 0) != launcher || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error_ = "pulseaudio did not start (is it installed?); see " + dir_ + "/log";
    return;
  }
  // The launcher's pid is not the daemon's, so the daemon's comes from the file it writes under
  // XDG_RUNTIME_DIR.
  if (FILE* f = std::fopen((dir_ + "/pulse/pid").c_str(), "r")) {
    long pid = -1;
    if (std::fscanf(f, "%ld", &pid) == 1) pid_ = static_cast<pid_t>(pid);
    std::fclose(f);
  }
  if (pid_ <= 0) {
    error_ = "pulseaudio left no pid file in " + dir_;
    return;
  }
  setenv("PULSE_SERVER", server_.c_str(), 1);
}

PulseDaemon::~PulseDaemon() {
  if (pid_ > 0) {
    // Daemonized, it is not our child: nothing to reap.
    kill(pid_, SIGTERM);
  }
  unsetenv("PULSE_SERVER");
  // After a failed start the folder stays, because error_ may point the reader to the log in it.
  if (!dir_.empty() && error_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PulseDaemon::pactl(const std::string& args) const {
  auto [code, out] = run("pactl " + args);
  if (code != 0) throw std::runtime_error("pactl " + args + " failed: " + out);
  return out;
}

}  // namespace zorva::host::testing
