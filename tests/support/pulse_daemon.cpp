#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zorva::testing {

const char* const PulseDaemon::kSpeechWav = ZORVA_TEST_SPEECH_WAV;
const char* const PulseDaemon::kSentenceWav = ZORVA_TEST_SENTENCE_WAV;

namespace {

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

// In a child before exec: nothing it starts may hold the test's own output open (the test
// runner reads it to its end), so standard output goes to `output` (or the log) and standard
// error to the log.
void quietStdio(const std::string& log, const std::string& output) {
  int in = open("/dev/null", O_RDONLY);
  int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  int out = output.empty() ? dup(err) : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || err < 0 || out < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(in);
  close(out);
  close(err);
}

// An idle null sink renders up to two seconds ahead. With rewinds on, a stream that connects to
// it is not played until that span has run out, and the monitor holds back what it records by as
// much: a test waiting in real time hears far less than it waited for. Without rewinds, what
// plays and what is recorded keep pace with the clock from the stream's first frames.
constexpr const char* kNullSinkTiming = "norewinds=1";

bool isRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return false;
  return state != "Z" && state != "X";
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
  if (launch()) setenv("PULSE_SERVER", server_.c_str(), 1);
}

bool PulseDaemon::launch() {
  // Daemonized, the launcher exits only once the daemon has loaded its modules and serves its
  // socket, so no polling is needed. A daemon left without clients for 30 s exits by itself, so
  // a test process that dies does not leave it behind.
  std::vector<std::string> args = {
      "pulseaudio",
      "-n",
      "--daemonize=yes",
      "--system=false",
      "--exit-idle-time=30",
      "--use-pid-file=yes",
      "--realtime=false",
      "--high-priority=false",
      "--log-target=file:" + dir_ + "/log",
      "--load=module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
      "--load=module-null-sink sink_name=zorva_test_a sink_properties=device.description=ZorvaTestA " +
          std::string(kNullSinkTiming)};
  // A killed daemon leaves its socket and pid file behind.
  std::error_code ec;
  std::filesystem::remove(dir_ + "/native", ec);
  std::filesystem::remove(dir_ + "/pulse/pid", ec);
  pid_t launcher = fork();
  if (launcher == 0) {
    quietStdio(dir_ + "/children.log", "");
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("pulseaudio", argv.data());
    _exit(127);
  }
  int status = 0;
  if (launcher < 0 || waitpid(launcher, &status, 0) != launcher || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error_ = "pulseaudio did not start (is it installed?); see " + dir_ + "/log";
    return false;
  }
  pid_ = -1;
  if (FILE* f = std::fopen((dir_ + "/pulse/pid").c_str(), "r")) {
    long pid = -1;
    if (std::fscanf(f, "%ld", &pid) == 1) pid_ = static_cast<pid_t>(pid);
    std::fclose(f);
  }
  if (pid_ <= 0) {
    error_ = "pulseaudio left no pid file in " + dir_;
    return false;
  }
  error_.clear();
  return true;
}

PulseDaemon::~PulseDaemon() {
  for (pid_t p : players_) endChild(p);
  for (const Recorder& r : recorders_) endChild(r.pid);
  if (pid_ > 0) {
    // Daemonized, it is not our child: nothing to reap.
    ::kill(pid_, SIGTERM);
  }
  unsetenv("PULSE_SERVER");
  if (!dir_.empty() && error_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PulseDaemon::pactl(const std::string& args) const {
  // Named, not taken from PULSE_SERVER: a test may run several daemons.
  auto [code, out] = run("pactl --server=" + server_ + " " + args);
  if (code != 0) throw std::runtime_error("pactl " + args + " failed: " + out);
  return out;
}

std::string PulseDaemon::addNullSink(const std::string& name, const std::string& description) {
  std::string args = "load-module module-null-sink " + std::string(kNullSinkTiming) + " sink_name=" + name;
  if (!description.empty()) args += " sink_properties=device.description=" + description;
  return pactl(args);
}

void PulseDaemon::unloadModule(const std::string& index) { pactl("unload-module " + index); }

std::string PulseDaemon::addVirtualMicrophone() {
  addNullSink("zorva_feed", "ZorvaFeed");
  pactl(
      "load-module module-remap-source master=zorva_feed.monitor source_name=zorva_mic "
      "source_properties=device.description=ZorvaMicrophone");
  pactl("set-default-source zorva_mic");
  return "zorva_mic";
}

std::string PulseDaemon::addNamedMicrophone(const std::string& name) {
  addNullSink(name + "_feed", name + "Feed");
  return pactl("load-module module-remap-source master=" + name + "_feed.monitor source_name=" + name +
               " source_properties=device.description=" + name);
}

pid_t PulseDaemon::spawn(const std::vector<std::string>& args, const std::string& outputFile) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    quietStdio(dir_ + "/children.log", outputFile);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("could not start " + args.front());
  return pid;
}

void PulseDaemon::endChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

void PulseDaemon::play(const std::string& wavPath, const std::string& sink) {
  players_.push_back(spawn({"pacat", "--server=" + server_, "--playback", "--file-format=wav", "-d", sink, wavPath}));
}

void PulseDaemon::startRecording(const std::string& sink, int rate, int channels) {
  for (const Recorder& r : recorders_)
    if (r.sink == sink) throw std::runtime_error("already recording " + sink);
  Recorder recorder{sink, -1, dir_ + "/recording-" + sink + ".raw"};
  recorder.pid = spawn({"parec", "--server=" + server_, "-d", sink + ".monitor", "--raw", "--format=s16le",
                        "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels)},
                       recorder.file);
  recorders_.push_back(recorder);
  // What is recorded counts from when the server has the recorder's stream, not from the spawn:
  // a loaded machine can take a while to get there.
  const std::string mark = "application.process.id = \"" + std::to_string(recorder.pid) + "\"";
  for (int i = 0; i < 1000; ++i) {
    if (pactl("list source-outputs").find(mark) != std::string::npos) return;
    usleep(5000);
  }
  throw std::runtime_error("parec did not start recording");
}

std::vector<std::uint8_t> PulseDaemon::stopRecording() {
  if (recorders_.size() != 1)
    throw std::runtime_error(recorders_.empty() ? "not recording" : "recording several sinks");
  return stopRecording(recorders_.front().sink);
}

std::vector<std::uint8_t> PulseDaemon::stopRecording(const std::string& sink) {
  const auto at = std::find_if(recorders_.begin(), recorders_.end(), [&](const Recorder& r) { return r.sink == sink; });
  if (at == recorders_.end()) throw std::runtime_error("not recording " + sink);
  const Recorder recorder = *at;
  recorders_.erase(at);
  endChild(recorder.pid);
  std::ifstream in(recorder.file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PulseDaemon::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Not our child either: wait until it is gone (or a zombie waiting for its reaper), so that a
  // restart finds the socket free.
  for (int i = 0; i < 500 && isRunning(pid_); ++i) usleep(2000);
  pid_ = -1;
}

bool PulseDaemon::restart() {
  kill();
  return launch();
}

}  // namespace zorva::testing
