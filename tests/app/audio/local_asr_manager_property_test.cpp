// A model-based test of the local recognition manager (all of local_asr_manager*.cpp): random
// interleavings of submissions, adapter answers and failures, stalls, recognizer events, detaches,
// flushes, stops and restarts, checked after every step against what must always hold.
#include <random>
#include <set>

#include "local_asr_manager_fixture.h"

namespace zorva::app::audio::local_asr_manager::testing {
namespace local_asr_manager_property_test {

class Interleavings : public ManagerTest {
 protected:
  std::mt19937 rng{static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed())};

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(int percent) { return pick(100) < percent; }

  // The adapter: submissions are held until the driver answers them; the stream controls answer at
  // once, mostly with success. Every call checks what must hold when it is made.
  ManagerRef m;
  std::deque<async::Completer<Value>> pending_submits;
  std::int64_t last_sequence = -1;
  Value build_adapter() {
    auto control = [this](const char* op, std::set<Phase> expected, int fail_percent) {
      return detail::make_fn1(op, [this, op, expected, fail_percent](const Value& arg) -> Value {
        EXPECT_TRUE(expected.count(m->state.phase) != 0) << op << " in " << edn::print(manager_phase(*m));
        if (std::string(op) == "start-stream!") {
          last_sequence = -1;
          stream_callbacks_.push_back(arg.get("callbacks"_kw));
        }
        if (chance(fail_percent)) {
          if (chance(50)) throw Error(std::string(op) + " broke");
          return Value::map(
              {{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "no"_kw}, {"message"_kw, "no"}})}});
        }
        return Value::map({{"success"_kw, true}});
      });
    };
    return Value::map({
        {"probe!"_kw, control("probe!", {Phase::probing}, 5)},
        {"load-model!"_kw, control("load-model!", {Phase::preparing_model}, 5)},
        {"warmup!"_kw, control("warmup!", {Phase::warming}, 5)},
        {"start-stream!"_kw, control("start-stream!", {Phase::starting}, 10)},
        // The circuit may open while a flush drains; the flush goes on from :cooldown.
        {"flush!"_kw, control("flush!", {Phase::flushing, Phase::cooldown}, 15)},
        {"stop-stream!"_kw, control("stop-stream!", {Phase::stopping}, 10)},
        {"unload-model!"_kw, control("unload-model!", {}, 0)},
        {"dispose!"_kw, control("dispose!", {}, 0)},
        {"submit-audio!"_kw,
         detail::make_fn1("submit-audio!",
                          [this](const Value& chunk_arg) -> Value {
                            // One at a time, in order, never after a fence.
                            EXPECT_TRUE(pending_submits.empty()) << "a second submission while one is pending";
                            EXPECT_TRUE(m->state.phase == Phase::active || m->state.phase == Phase::flushing)
                                << edn::print(manager_phase(*m));
                            EXPECT_FALSE(m->state.runtime_fenced);
                            const std::int64_t seq = chunk_arg.get("sequence"_kw).as_int();
                            EXPECT_GT(seq, last_sequence);
                            last_sequence = seq;
                            pending_submits.emplace_back();
                            return async::future_value(pending_submits.back().future());
                          })},
    });
  }

  // The model: every chunk the manager accepted, and how each submitter was answered.
  struct Submission {
    std::int64_t duration_ms;
    bool queued;  // accepted into the queue (not refused at once)
    int answers = 0;
  };
  std::deque<Submission> submissions;          // stable addresses for the callbacks
  std::int64_t accepted_total_ms = 0;          // durations of every queued chunk
  std::int64_t accepted_before_stream_ms = 0;  // :accepted-audio-ms of the streams before this one
  std::int64_t last_generation = 0;
  std::int64_t last_stream_generation = 0;
  bool flush_running = false;
  Phase flush_from = Phase::active;  // the phase the running flush began in

  void submit() {
    Value c = chunk(10 + pick(200));
    if (chance(10)) c = std::move(c).assoc("sequence"_kw, m->state.next_sequence + (chance(50) ? 1 : -1));
    const bool expect_queue = m->state.phase == Phase::active && !m->state.runtime_fenced && !m->state.circuit_open &&
                              !c.contains("sequence"_kw);
    const std::int64_t d = c.get("duration-ms"_kw).as_int();
    async::Future<Value> f = submit_audio(m, c);
    const bool queued = !f.is_ready();  // the adapter holds every submission, so only a refusal is ready
    EXPECT_EQ(queued, expect_queue);
    submissions.push_back({d, queued});
    if (queued) accepted_total_ms += d;
    Submission* s = &submissions.back();
    f.then([s](const Value& r) {
      ++s->answers;
      EXPECT_TRUE(r.is_map() && r.contains("success"_kw)) << edn::print(r);
    });
  }

  void answer_submission() {
    if (pending_submits.empty()) return;
    async::Completer<Value> c = pending_submits.front();
    pending_submits.pop_front();
    switch (pick(4)) {
      case 0:
        c.complete(Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "x"_kw}})}}));
        break;
      case 1:
        c.complete_error(std::make_exception_ptr(Error("decoder broke")));
        break;
      default:
        c.complete(Value::map({{"success"_kw, true}, {"audio-backlog-ms"_kw, pick(300)}}));
    }
  }

  void recognizer_event() {
    if (stream_callbacks_.empty()) return;
    // Mostly the newest stream; sometimes an older one, whose callbacks must do nothing.
    const Value callbacks =
        chance(80) ? stream_callbacks_.back() : stream_callbacks_[pick(static_cast<int>(stream_callbacks_.size()))];
    static const char* kinds[] = {"partial", "final",    "speech-on", "speech-off",
                                  "error",   "pressure", "other",     "on-error"};
    const std::string kind = kinds[pick(8)];
    Value e;
    if (kind == "partial") e = Value::map({{"event-type"_kw, "transcript-partial"_kw}});
    if (kind == "final") e = Value::map({{"event-type"_kw, "transcript-final"_kw}});
    if (kind == "speech-on" || kind == "speech-off")
      e = Value::map({{"event-type"_kw, "runtime-diagnostic"_kw},
                      {"vad"_kw, Value::map({{"speech-active"_kw, kind == "speech-on"}})}});
    if (kind == "error") e = Value::map({{"event-type"_kw, "stream-error"_kw}, {"code"_kw, "x"_kw}});
    if (kind == "pressure")
      e = Value::map({{"event-type"_kw, "runtime-diagnostic"_kw}, {"thermal-state"_kw, "critical"}});
    if (kind == "other") e = Value::map({{"event-type"_kw, "custom"_kw}});
    if (kind == "on-error")
      detail::call1(callbacks.get("on-error"_kw), Value::map({{"code"_kw, "gone"_kw}}));
    else
      detail::call1(callbacks.get("on-event"_kw), e);
  }

  std::vector<Value> stream_callbacks_;  // the callbacks of every stream started, oldest first

  // The phases an operation may leave behind, from the phase it found.
  void check_phase_move(const char* op, Phase before, Phase after, const std::set<Phase>& allowed) {
    if (before == after) return;
    EXPECT_TRUE(allowed.count(after) != 0)
        << op << ": " << edn::print(phase_keyword(before)) << " -> " << edn::print(phase_keyword(after));
  }

  void check_invariants() {
    const ManagerState& st = m->state;
    // Generations only grow.
    EXPECT_GE(st.generation, last_generation);
    EXPECT_GE(st.stream_generation, last_stream_generation);
    last_generation = st.generation;
    last_stream_generation = st.stream_generation;
    // Every submitter still waiting is exactly one waiting entry; none was answered twice.
    std::size_t unanswered = 0;
    for (const Submission& s : submissions) {
      EXPECT_LE(s.answers, 1);
      unanswered += s.queued && s.answers == 0;
      if (!s.queued) {
        EXPECT_EQ(s.answers, 1);
      }
    }
    const std::vector<AudioEntryPtr> waiting = producer_entries(*m);
    EXPECT_EQ(unanswered, waiting.size());
    for (const AudioEntryPtr& e : waiting) EXPECT_FALSE(e->completer.is_completed());
    // Accepted, dropped and waiting audio account for every chunk that entered the queue.
    std::int64_t waiting_ms = 0;
    for (const AudioEntryPtr& e : waiting) waiting_ms += e->duration_ms;
    EXPECT_EQ(accepted_before_stream_ms + st.accepted_audio_ms + st.dropped_audio_ms + waiting_ms, accepted_total_ms);
    // Retained audio: its duration is its chunks', within the limit unless one chunk alone.
    EXPECT_EQ(st.retained_audio_ms, retained_duration_ms(m->retained_audio));
    if (m->retained_audio.size() > 1) {
      EXPECT_LE(st.retained_audio_ms, 30000);
    }
    // A fenced or non-active intake holds nothing in its queue.
    if (st.runtime_fenced) {
      EXPECT_TRUE(m->audio_queue.empty());
    }
    // :cooldown only with the circuit open.
    if (st.phase == Phase::cooldown) {
      EXPECT_TRUE(st.circuit_open);
    }
  }

  void run_once(int steps) {
    m = create_manager(Value::map(
        {{"adapter"_kw, build_adapter()},
         {"event-sink"_kw,
          Value::map({{"accept-event!"_kw, detail::make_fn1("sink",
                                                            [this](const Value& e) {
                                                              EXPECT_TRUE(provider_event_types().contains(
                                                                  e.get("event-type"_kw)));
                                                              EXPECT_TRUE(event_manager(e).identical(m->as_value()));
                                                              if (e.get("event-type"_kw) == "provider-failed"_kw) {
                                                                EXPECT_EQ(m->state.phase, Phase::cooldown);
                                                              }
                                                              return Value();
                                                            })}})},
         {"clock-ms"_kw, store_clock()}}));
    for (int step = 0; step < steps; ++step) {
      const Phase before = m->state.phase;
      const bool flush_was_running = flush_running;
      const int op = pick(100);
      const char* name = "";
      std::set<Phase> allowed;
      if (op < 30) {
        name = "submit";
        submit();
        loop.run_until_idle();
      } else if (op < 50) {
        name = "answer";
        answer_submission();
        loop.run_until_idle();
        allowed = {Phase::cooldown};
      } else if (op < 62) {
        name = "advance";
        advance_ms(chance(15) ? 16000 : 1 + pick(400));
        // A stall opens the circuit; a flush ends back where it began, or failed.
        allowed = {Phase::cooldown};
        if (flush_was_running) allowed = {flush_from, Phase::cooldown, Phase::failed};
      } else if (op < 72) {
        name = "event";
        recognizer_event();
        loop.run_until_idle();
        allowed = {Phase::cooldown};
      } else if (op < 76) {
        name = "detach";
        abort_local_intake(*m, chance(50) ? Value() : "listening-stopped"_kw);
        loop.run_until_idle();
      } else if (op < 82) {
        name = "flush";
        if (flush_running) continue;
        flush_running = true;
        flush_from = m->state.phase;
        flush(m, Value::map({{"reason"_kw, "stopped"_kw}})).then([this](const Value&) { flush_running = false; });
        loop.run_until_idle();
        allowed = {Phase::flushing, Phase::failed, Phase::cooldown, Phase::active};
      } else if (op < 90) {
        name = "stop";
        if (flush_running) continue;  // the caller awaits its flush before it stops
        async::Future<Value> f =
            stop_session(m, Value::map({{"reason"_kw, "listening-stopped"_kw}, {"discard?"_kw, chance(50)}}));
        loop.run_until_idle();
        ASSERT_TRUE(f.is_ready());
        const Value r = f.get();
        if (!r.get("already-stopped?"_kw).truthy()) {
          // After a stop: no stream and no retained or waiting audio.
          EXPECT_TRUE(m->state.stream.is_nil());
          EXPECT_TRUE(m->retained_audio.empty());
          EXPECT_EQ(m->state.retained_audio_ms, 0);
          EXPECT_TRUE(producer_entries(*m).empty());
          EXPECT_EQ(m->state.phase, is_success(r) ? Phase::ready : Phase::failed);
        }
        allowed = {Phase::ready, Phase::failed};
      } else {
        name = "start";
        if (flush_running) continue;
        if (m->state.phase == Phase::ready) {
          accepted_before_stream_ms += m->state.accepted_audio_ms;
          start_session(m, Value::map({{"session-id"_kw, "s"}}));
          loop.run_until_idle();
          allowed = {Phase::active, Phase::failed, Phase::cooldown};
        } else if (m->state.phase == Phase::uninitialized || m->state.phase == Phase::failed ||
                   m->state.phase == Phase::cooldown) {
          // Initialization starts over only where its callers use it: before the first stream or
          // after a failure. (From a running stream it would leave that stream's queue behind.)
          initialize(m, Value::map());
          loop.run_until_idle();
          allowed = {Phase::ready, Phase::failed};
        }
      }
      check_phase_move(name, before, m->state.phase, allowed);
      check_invariants();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "after step " << step << " (" << name << ")";
        return;
      }
    }
    // Wind down: stop, answer whatever is pending, and every submitter has had its one answer.
    while (flush_running) advance_ms(10);
    const Value stopped = settle(stop_session(m, Value::map({{"reason"_kw, "end"_kw}})));
    while (!pending_submits.empty()) {
      answer_submission();
      loop.run_until_idle();
    }
    advance_ms(20000);
    check_invariants();
    for (const Submission& s : submissions) EXPECT_EQ(s.answers, 1);
    EXPECT_TRUE(m->state.stream.is_nil());
    // A manager that had no stream to stop (ready after an initialization from :cooldown) keeps
    // the circuit's retained audio until its next stream starts.
    if (!stopped.get("already-stopped?"_kw).truthy()) {
      EXPECT_TRUE(m->retained_audio.empty());
    }
  }
};

TEST_F(Interleavings, EveryInterleavingKeepsTheManagersPromises) {
  for (int run = 0; run < 200 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    run_once(400);
    // Fresh state for the next run.
    submissions.clear();
    pending_submits.clear();
    stream_callbacks_.clear();
    accepted_total_ms = accepted_before_stream_ms = 0;
    last_generation = last_stream_generation = 0;
    last_sequence = -1;
    flush_running = false;
  }
}

}  // namespace local_asr_manager_property_test
}  // namespace zorva::app::audio::local_asr_manager::testing
