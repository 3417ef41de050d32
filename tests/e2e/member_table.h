// Members at one table, each with the whole application in a process of its own (see
// member_app.cpp), against one development backend in the test process: the member processes,
// the fixture that starts and steers them, and readings of what they noted. Times are the
// members' loop clocks, which all run on the monotonic clock from the test's start.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/edn.h"
#include "support/crowding.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app::member_table {

using namespace literals;
using Steady = std::chrono::steady_clock;

// One member's application process and its answers. With `pulse_server` the member plays on the
// real output side, over that PulseAudio server.
class MemberProcess {
 public:
  MemberProcess(std::string name, const QString& home, const std::string& origin, Steady::time_point t0,
                const std::string& pulse_server = {})
      : name_(std::move(name)) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      QDir().mkpath(home + "/" + dir);
      env.insert(dir, home + "/" + dir);
    }
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    QStringList args{
        QString::fromStdString(origin),
        QString::number(std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count())};
    if (!pulse_server.empty()) {
      env.insert("PULSE_SERVER", QString::fromStdString(pulse_server));
      args << "sound";
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(ZORVA_MEMBER_APP, args);
  }
  ~MemberProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.write("quit\n");
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(5000);
    }
  }
  const std::string& name() const { return name_; }
  QProcess& process() { return process_; }

  void send(const std::string& line) {
    process_.write((line + "\n").c_str());
    process_.waitForBytesWritten(1000);
  }
  // The next answer, when one has arrived; its other output is kept for a failure's report.
  std::optional<std::string> answer() {
    buffer_ += process_.readAllStandardOutput().toStdString();
    std::optional<std::string> found;
    for (std::size_t at; !found && (at = buffer_.find('\n')) != std::string::npos;) {
      std::string line = buffer_.substr(0, at);
      buffer_.erase(0, at + 1);
      if (line.rfind("@@ ", 0) == 0)
        found = line.substr(3);
      else
        remember(std::move(line));
    }
    return found;
  }
  std::string report() {
    std::string out = name_ + " said:\n";
    for (const std::string& line : log_) out += "  " + line + "\n";
    out += "  (stderr) " + process_.readAllStandardError().right(4000).toStdString();
    return out;
  }

 private:
  void remember(std::string line) {
    log_.push_back(std::move(line));
    if (log_.size() > 80) log_.erase(log_.begin());
  }
  std::string name_;
  QProcess process_;
  std::string buffer_;
  std::vector<std::string> log_;
};

class TableTest : public zorva::testing::DevBackendTest {
 protected:
  static constexpr std::chrono::milliseconds kAnswerCap{20000};
  // How soon, on the members' clocks, a change one member makes must begin on the other (a join
  // takes two round trips): 1 s and 2 s on a quiet machine. A change that waits for a fade (3 s) or
  // a watchdog misses them there. Where the table's work shares fewer cores than it wants at once,
  // each hop waits for a core, so the bounds stretch by how crowded the cores are, measured once
  // the members run. A change can set two threads of each member to work (its loop, and the
  // fetch and decode of a song it brings), and this process serves the backend.
  std::int64_t reach_bound(std::int64_t quiet) {
    if (!crowding_) crowding_ = zorva::testing::crowding(2 * static_cast<int>(members_.size()) + 1);
    return zorva::testing::stretched(quiet, *crowding_);
  }
  std::int64_t reach() { return reach_bound(1000); }
  std::int64_t join_reach() { return reach_bound(2000); }
  // How long a channel fades in or out.
  static constexpr std::chrono::milliseconds kFade{3000};

  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(homes_.isValid());
    sessions().set_session_intents(true);
    t0_ = Steady::now();
    last_ = t0_;
  }
  void TearDown() override {
    members_.clear();
    DevBackendTest::TearDown();
  }
  devbackend::SessionServer& sessions() { return backend().sessions(); }

  MemberProcess& start_member(const std::string& name, const std::string& pulse_server = {}) {
    members_.push_back(std::make_unique<MemberProcess>(name, homes_.path() + "/" + QString::fromStdString(name),
                                                       backend().origin(), t0_, pulse_server));
    return *members_.back();
  }

  // Serves the backend for a moment of real time, its clock following the real one.
  void serve(std::chrono::milliseconds real) {
    loop().pump_until([] { return false; }, real);
    const Steady::time_point now = Steady::now();
    loop().advance(std::chrono::duration_cast<async::Duration>(now - last_));
    last_ = now;
  }

  // Sends a command and serves the backend until the member answers.
  Value ask(MemberProcess& m, const std::string& line) {
    m.send(line);
    const Steady::time_point until = Steady::now() + kAnswerCap;
    while (Steady::now() < until) {
      if (std::optional<std::string> a = m.answer()) return edn::read(*a);
      if (m.process().state() == QProcess::NotRunning) break;
      serve(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << m.name() << " did not answer " << line << "\n" << m.report();
    return Value();
  }
  void act(MemberProcess& m, const std::string& line) {
    const Value a = ask(m, line);
    ASSERT_EQ(a.get("ok"_kw), Value(true)) << m.name() << ": " << line << " → " << to_edn(a) << "\n"
                                           << to_edn(ask(m, "look").get("texts"_kw));
  }
  // Looks at the member until `seen` holds; returns that look (nil when it never held).
  Value look_until(MemberProcess& m, const std::function<bool(const Value&)>& seen, const std::string& what) {
    const Steady::time_point until = Steady::now() + kAnswerCap;
    Value last;
    while (Steady::now() < until) {
      last = ask(m, "look");
      if (last.is_nil()) break;
      if (seen(last)) return last;
      // Seldom enough that answering leaves the member its loop: the times checked are the ones
      // the member noted itself.
      serve(std::chrono::milliseconds(60));
    }
    ADD_FAILURE() << m.name() << " never showed " << what << "; last: " << to_edn(last.get("texts"_kw)) << "\n"
                  << to_edn(last.get("ui"_kw)) << "\n"
                  << to_edn(last.get("live-lines"_kw)) << "\n"
                  << to_edn(last.get("sessions"_kw)) << "\n"
                  << m.report();
    return Value();
  }
  static bool shows(const Value& look, const std::string& text) {
    for (const Value& t : look.get("texts"_kw).items())
      if (t == Value(text)) return true;
    return false;
  }
  Value look_for_text(MemberProcess& m, const std::string& text) {
    return look_until(
        m, [&](const Value& l) { return shows(l, text); }, "\"" + text + "\"");
  }
  static std::int64_t now_of(const Value& reply) { return reply.get("now"_kw).as_int(); }
  // Sends `line` as soon as the member takes it (a text to press on the screen, a field that is
  // not read-only while its form is busy); the answer of the command that took.
  Value act_when_taken(MemberProcess& m, const std::string& line) {
    Value answer;
    look_until(
        m, [&](const Value&) { return (answer = ask(m, line)).get("ok"_kw) == Value(true); }, line);
    return answer;
  }
  // Presses `what` as soon as the member's screen offers it; the answer of the press that took.
  Value tap_when_shown(MemberProcess& m, const std::string& what) { return act_when_taken(m, "tap " + what); }
  // The text drawn right after the first `label` (the session's mood after "Mood" at the top).
  static std::string shown_after(const Value& look, const std::string& label) {
    const Value texts = look.get("texts"_kw);
    for (std::size_t i = 0; i + 1 < texts.count(); ++i)
      if (texts.nth(i) == Value(label)) return to_text(texts.nth(i + 1));
    return {};
  }

  void sign_in(MemberProcess& m, const devbackend::Account& account) {
    look_until(
        m, [](const Value& l) { return l.get("started?"_kw) == Value(true); }, "the start");
    act_when_taken(m, "type login-email|" + account.email);
    act_when_taken(m, "type login-password|" + account.password);
    act_when_taken(m, "enter login-password");
    look_until(
        m, [](const Value& l) { return l.get("session-id"_kw).is_string(); }, "a session");
  }

  QTemporaryDir homes_;
  Steady::time_point t0_;
  Steady::time_point last_;
  std::vector<std::unique_ptr<MemberProcess>> members_;
  std::optional<double> crowding_;
};

// When the member first noted a value of `series` ([loop ms value] pairs) that `is`; -1 never.
inline std::int64_t first_change(const Value& look, const char* series, const std::function<bool(const Value&)>& is) {
  for (const Value& c : look.get(Value::keyword(series)).items())
    if (is(c.nth(1))) return c.nth(0).as_int();
  return -1;
}

// The loop time (ms) of the first call of `output`'s calls from `from` on that `is`; -1 when none.
inline std::int64_t first_call(const Value& look, const char* output, std::int64_t from,
                               const std::function<bool(const std::string&)>& is) {
  for (const Value& c : look.get("calls"_kw).items())
    if (c.nth(0).as_int() >= from && c.nth(1) == Value(output) && is(std::string(c.nth(2).as_string())))
      return c.nth(0).as_int();
  return -1;
}

inline bool starts(const std::string& call, const char* prefix) { return call.rfind(prefix, 0) == 0; }
// The music going quiet: its fade-out, or the pause itself.
inline bool pausing(const std::string& call) {
  return starts(call, "fade_to_volume 0.0") || starts(call, "set_paused true");
}
// The music coming back: started again, or a fade-out turned back up.
inline bool resuming(const std::string& call) {
  return starts(call, "play") || (starts(call, "fade_to_volume") && !starts(call, "fade_to_volume 0.0"));
}

}  // namespace zorva::app::member_table
