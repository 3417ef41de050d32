// The PCM transport over a send function the test answers by hand.
#include "audio/transport/callback_pcm_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "core/async.h"

namespace zorva::audio {
namespace callback_pcm_transport_test {

using async::Completer;
using async::Future;

// A send function whose answers the test gives, one call at a time.
struct ScriptedSend {
  std::deque<Completer<bool>> calls;  // outstanding, oldest first
  // Recorded before the size-13 throw below, so a call that raises still counts as made.
  std::vector<std::size_t> sentSizes;
  // High-water mark of `calls`. A value of 1 means the transport waited for each answer before it
  // called again.
  int maxOutstanding = 0;

  // The returned function holds `this`, so the ScriptedSend must outlive the transport; the tests
  // declare it first so that it is destroyed later.
  SendPcm fn() {
    return [this](PcmBytes bytes) {
      sentSizes.push_back(bytes.size());
      // No completer is queued yet at this point, so a raising call leaves nothing to answer.
      if (bytes.size() == 13) throw std::runtime_error("socket closed");  // raises in the call itself
      calls.emplace_back();
      maxOutstanding = std::max(maxOutstanding, static_cast<int>(calls.size()));
      return calls.back().future();
    };
  }
  // REQUIRES: a call outstanding, since front() on an empty deque is undefined. The completer
  // leaves the queue before it completes, so a call made in response is counted without the one
  // just answered.
  void answer(bool sent) {
    Completer<bool> c = calls.front();
    calls.pop_front();
    c.complete(sent);
  }
};

// The default 640 bytes are 320 samples of 16 bits, which is 20 ms of mono at 16 kHz. Sequence and
// offset stay zero: the scenarios vary the generation and the size.
PcmChunk chunk(std::int64_t generation, std::size_t bytes = 640) {
  return PcmChunk(PcmBytes(bytes), CaptureFormat::pcm16Mono16k(), std::chrono::microseconds(0), 0, generation);
}

// Gives a result as comparable text, such as "refused send-failed (socket closed)". A future with
// no answer yet reads "pending", so a stuck send shows as a mismatch in the list instead of an
// exception out of get().
std::string show(const Future<PcmTransportResult>& f) {
  if (!f.is_ready()) return "pending";
  PcmTransportResult r = f.get();
  std::string s = (r.accepted ? "accepted " : "refused ") + r.reason;
  if (r.error) s += " (" + errorText(r.error) + ")";
  return s;
}

// One scenario: steps on a fresh transport, then the results of every send in call order.
struct Scenario {
  std::string name;
  std::function<void(CallbackPcmTransport&, ScriptedSend&, async::ManualLoop&,
                     std::vector<Future<PcmTransportResult>>&)>
      steps;
  // One entry per future the steps push, in push order, whatever order they were settled in.
  std::vector<std::string> expected;
};

TEST(CallbackPcmTransport, EdgeCases) {
  using Results = std::vector<Future<PcmTransportResult>>;
  auto connect = [](CallbackPcmTransport& t) { t.connect(); };
  const std::vector<Scenario> scenarios = {
      {"send before connect",
       [](CallbackPcmTransport& t, ScriptedSend&, async::ManualLoop&, Results& r) { r.push_back(t.send(chunk(0))); },
       {"refused disconnected"}},
      {"one in flight and eight queued: the tenth is refused",
       [&](CallbackPcmTransport& t, ScriptedSend& s, async::ManualLoop& loop, Results& r) {
         connect(t);
         r.push_back(t.send(chunk(0)));
         loop.run_until_idle();  // the first is now in flight
         // These eight fill the queue behind the chunk in flight, so the send after them finds no
         // room.
         for (int i = 0; i < 8; ++i) r.push_back(t.send(chunk(0)));
         r.push_back(t.send(chunk(0)));
         // Nine answers for nine accepted chunks. The loop must run after each one, because the
         // next call goes out only then and answer() needs a call to take.
         for (int i = 0; i < 9; ++i) {
           s.answer(true);
           loop.run_until_idle();
         }
       },
       {"accepted sent", "accepted sent", "accepted sent", "accepted sent", "accepted sent", "accepted sent",
        "accepted sent", "accepted sent", "accepted sent", "refused backpressure"}},
      {"an older capture generation is stale, a newer one is taken",
       [&](CallbackPcmTransport& t, ScriptedSend& s, async::ManualLoop& loop, Results& r) {
         connect(t);
         r.push_back(t.send(chunk(5)));
         // Generation 4 is behind the 5 already taken, so this chunk never reaches the send
         // function: the two answers below serve 5 and 6.
         r.push_back(t.send(chunk(4)));
         r.push_back(t.send(chunk(6)));
         loop.run_until_idle();
         s.answer(true);
         loop.run_until_idle();
         s.answer(true);
         loop.run_until_idle();
       },
       {"accepted sent", "refused stale-generation", "accepted sent"}},
      {"a send answering false fails it and everything behind it, then the transport",
       [&](CallbackPcmTransport& t, ScriptedSend& s, async::ManualLoop& loop, Results& r) {
         connect(t);
         for (int i = 0; i < 3; ++i) r.push_back(t.send(chunk(0)));
         loop.run_until_idle();
         // One answer settles all three: the two chunks behind are refused without a call of their
         // own. The send after that meets a transport already in the failed state, hence the
         // different reason.
         s.answer(false);
         loop.run_until_idle();
         r.push_back(t.send(chunk(0)));
       },
       {"refused send-failed", "refused send-failed", "refused send-failed", "refused failed"}},
      {"a send that raises fails with its error",
       [&](CallbackPcmTransport& t, ScriptedSend&, async::ManualLoop& loop, Results& r) {
         connect(t);
         // 13 bytes is the size at which ScriptedSend raises. The ordinary chunk behind it is
         // refused with the same error, and no answer is needed because no call was left
         // outstanding.
         r.push_back(t.send(chunk(0, 13)));
         r.push_back(t.send(chunk(0)));
         loop.run_until_idle();
       },
       {"refused send-failed (socket closed)", "refused send-failed (socket closed)"}},
      {"close refuses what waits and lets the chunk in flight finish",
       [&](CallbackPcmTransport& t, ScriptedSend& s, async::ManualLoop& loop, Results& r) {
         connect(t);
         for (int i = 0; i < 3; ++i) r.push_back(t.send(chunk(0)));
         loop.run_until_idle();
         // Closing has two stages here: the waiting chunks are refused while the first is still
         // out, and the returned future completes once that one is answered.
         Future<void> closed = t.close();
         loop.run_until_idle();
         EXPECT_FALSE(closed.is_ready()) << "waits for the chunk in flight";
         EXPECT_EQ(show(r[1]), "refused disconnected");
         s.answer(true);
         loop.run_until_idle();
         EXPECT_TRUE(closed.is_ready());
         EXPECT_EQ(t.status(), PcmTransportStatus::disconnected);
         EXPECT_EQ(t.format(), std::nullopt);
         r.push_back(t.send(chunk(0)));
       },
       {"accepted sent", "refused disconnected", "refused disconnected", "refused disconnected"}},
      {"reconnected after close, it sends again",
       [&](CallbackPcmTransport& t, ScriptedSend& s, async::ManualLoop& loop, Results& r) {
         connect(t);
         t.close();
         // Lets the close run to its end before connecting again.
         loop.run_until_idle();
         connect(t);
         EXPECT_EQ(t.format(), CaptureFormat::pcm16Mono16k());
         r.push_back(t.send(chunk(0)));
         loop.run_until_idle();
         s.answer(true);
         loop.run_until_idle();
       },
       {"accepted sent"}},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // Destruction runs in reverse: the transport goes first, then the ScriptedSend its function
    // points to, and the loop last.
    async::ManualLoop loop;
    ScriptedSend send;
    CallbackPcmTransport transport(send.fn());
    Results results;
    sc.steps(transport, send, loop, results);
    loop.run_until_idle();
    std::vector<std::string> shown;
    for (const auto& f : results) shown.push_back(show(f));
    EXPECT_EQ(shown, sc.expected);
    EXPECT_LE(send.maxOutstanding, 1) << "one call of the send function at a time";
  }
}

TEST(CallbackPcmTransport, SendsInCallOrderYieldingToTheLoopBetweenFrames) {
  async::ManualLoop loop;
  ScriptedSend send;
  CallbackPcmTransport transport(send.fn());
  transport.connect();
  std::vector<Future<PcmTransportResult>> results;
  // Distinct sizes identify the frames in `sentSizes`, and even ones keep the 16-bit samples
  // whole.
  for (std::size_t size : {2u, 4u, 6u}) results.push_back(transport.send(chunk(0, size)));
  EXPECT_TRUE(send.sentSizes.empty()) << "delivery starts in a microtask, not inside send";
  // A timer armed now runs between the first frame's answer and the second frame's send.
  std::vector<std::string> order;
  loop.run_until_idle();
  ASSERT_EQ(send.sentSizes, (std::vector<std::size_t>{2}));
  // The callback notes how many frames had gone out when it ran. Had the second frame followed the
  // first answer within the same microtask drain, it would read "timer with 2 sent".
  async::Timer between = async::Timer::once(async::Duration::zero(), [&] {
    order.push_back("timer with " + std::to_string(send.sentSizes.size()) + " sent");
  });
  send.answer(true);
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"timer with 1 sent"}));
  send.answer(true);
  loop.run_until_idle();
  send.answer(true);
  loop.run_until_idle();
  EXPECT_EQ(send.sentSizes, (std::vector<std::size_t>{2, 4, 6}));
  for (const auto& r : results) EXPECT_EQ(show(r), "accepted sent");
}

TEST(CallbackPcmTransport, DisposedTransportRefusesEveryOperation) {
  async::ManualLoop loop;
  ScriptedSend send;
  CallbackPcmTransport transport(send.fn());
  transport.connect();
  auto inFlight = transport.send(chunk(0));
  auto queued = transport.send(chunk(0));
  loop.run_until_idle();
  // Disposed with one chunk in flight and one waiting: the answer given afterwards still reaches
  // the first, while the second is refused as on close.
  Future<void> disposed = transport.dispose();
  send.answer(true);
  loop.run_until_idle();
  EXPECT_TRUE(disposed.is_ready());
  EXPECT_EQ(show(inFlight), "accepted sent");
  EXPECT_EQ(show(queued), "refused disconnected");
  const std::string text = "CallbackPcmTransport has been disposed.";
  // The inner catch checks the message, then rethrows so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          transport.send(chunk(0));
        } catch (const StateError& e) {
          EXPECT_EQ(e.message(), text);
          throw;
        }
      },
      StateError);
  EXPECT_THROW(transport.connect(), StateError);
  EXPECT_THROW(transport.close(), StateError);
  EXPECT_TRUE(transport.dispose().is_ready()) << "a second dispose is the first one";
}

}  // namespace callback_pcm_transport_test
}  // namespace zorva::audio
