// Spans audio/input/coordinator_input_runtime.cpp and audio/pulse/pulse_server_lifecycle.cpp.
// Listening over a sound-server restart, on the fixture's private PulseAudio daemon: the input
// path as in input_runtime_pulse_test.cpp, with the server's going and coming back as the
// runtime's lifecycle. Judged by what arrives (readiness, levels), never by the wall clock.
#include <algorithm>
#include <string>

#include "input_pulse_fixture.h"

namespace zorva::host {
namespace capture_server_restart_pulse_test {

using namespace input_pulse;

class CaptureServerRestartTest : public InputPulseTest {
 protected:
  CaptureServerRestartTest() { followsServer = true; }
};

// The server goes away mid-capture and comes back: listening is recovering meanwhile, then
// active again on the same request, hearing the microphone, and nobody was told it stopped.
TEST_F(CaptureServerRestartTest, ListeningComesBackWhenTheSoundServerDoes) {
  await(runtime->startListening(request()));
  ASSERT_TRUE(loop.pump_until([&] { return !seen.empty() && seen.back() == "active"; }, 5s));
  seen.clear();
  daemon.kill();
  ASSERT_TRUE(loop.pump_until([&] { return !seen.empty(); }, 5s));
  EXPECT_EQ(seen.front(), "recovering") << "not failed";
  ASSERT_TRUE(daemon.restart()) << daemon.error();
  daemon.addVirtualMicrophone();
  // The client tries the server again on the loop's (fake) clock.
  bool active = false;
  for (int step = 0; step < 60 && !active; ++step) {
    loop.advance(500ms);
    active = loop.pump_until([&] { return seen.back() == "active"; }, 250ms);
  }
  ASSERT_TRUE(active) << "listening is active again; last: " << seen.back();
  std::string text;
  for (const std::string& s : seen) text += s + " ";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 0) << text;
  EXPECT_EQ(stopped, 0) << "the request lives on";
  EXPECT_TRUE(errors.empty()) << "and hears of no error: " << (errors.empty() ? "" : errors.front());
  const std::size_t reopened = levels.size();
  daemon.play(PulseDaemon::kSpeechWav);
  ASSERT_TRUE(loop.pump_until([&] { return loudestSince(reopened) > 0.1; }, 5s))
      << "the capture hears the microphone again";
}

}  // namespace capture_server_restart_pulse_test
}  // namespace zorva::host
