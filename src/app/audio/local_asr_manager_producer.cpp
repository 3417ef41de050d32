/*
 * Measures the audio waiting in the manager, keeps a bounded store of audio lost to failures, and
 * empties the intake in one step. Figures are computed from the in-flight entry and the queue
 * together; publishing copies them into the state, where they stay until the next publish or
 * detach. The detach brings queue, fence, generation and counters up to date first and settles the
 * submitters last.
 */
#include "app/audio/local_asr_manager_producer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/audio/local_asr_manager_internal.h"

namespace zorva::app::audio::local_asr_manager {

namespace {

struct Health {
  std::int64_t queue_size = 0;
  std::int64_t backlog_ms = 0;
  std::optional<std::int64_t> oldest_enqueued_at_ms;
};

// The entry in flight counts as waiting: 200 ms in flight and two queued chunks of 100 ms give a
// size of 3 and a backlog of 400 ms.
Health measure(const Manager& m) {
  Health h;
  auto add = [&h](const AudioEntry& e) {
    ++h.queue_size;
    h.backlog_ms += e.duration_ms;
    if (!h.oldest_enqueued_at_ms || e.enqueued_at_ms < *h.oldest_enqueued_at_ms)
      h.oldest_enqueued_at_ms = e.enqueued_at_ms;
  };
  if (m.audio_in_flight) add(*m.audio_in_flight);
  for (const AudioEntryPtr& e : m.audio_queue) add(*e);
  return h;
}

// Other reasons, such as "stream-stopped" or "audio-drain-timeout", count the audio as dropped but
// keep none of it.
bool retains_audio(const Value& reason) {
  return reason == "local-provider-stall"_kw || reason == "local-runtime-circuit-open"_kw ||
         reason == "local-runtime-error"_kw;
}

}  // namespace

Value producer_health(const Manager& m) {
  const Health h = measure(m);
  // Stays nil when nothing waits, which differs from an age of 0 for a chunk queued just now.
  Value age;
  if (h.oldest_enqueued_at_ms) age = std::max<std::int64_t>(0, now_ms(m) - *h.oldest_enqueued_at_ms);
  return Value::map({{"queue-size"_kw, h.queue_size},
                     {"backlog-ms"_kw, h.backlog_ms},
                     {"oldest-enqueued-at-ms"_kw, detail::or_nil(h.oldest_enqueued_at_ms)},
                     {"oldest-age-ms"_kw, age}});
}

void publish_producer_health(Manager& m) {
  const Health h = measure(m);
  m.state.producer_queue_size = h.queue_size;
  m.state.producer_backlog_ms = h.backlog_ms;
  m.state.producer_oldest_enqueued_at_ms = h.oldest_enqueued_at_ms;
}

std::vector<AudioEntryPtr> producer_entries(const Manager& m) {
  std::vector<AudioEntryPtr> out;
  out.reserve(m.audio_queue.size() + 1);
  if (m.audio_in_flight) out.push_back(m.audio_in_flight);
  out.insert(out.end(), m.audio_queue.begin(), m.audio_queue.end());
  return out;
}

// Both a detach and a late adapter answer can reach the same entry; the first result wins.
void complete_audio_entry(AudioEntry& entry, const Value& result) {
  if (!entry.completer.is_completed()) entry.completer.complete(result);
}

const std::deque<RetainedChunk>& retain_audio_entry(Manager& m, const AudioEntry& entry) {
  const std::int64_t limit = config_ms(m, "max-retained-audio-ms"_kw);
  m.retained_audio.push_back(RetainedChunk{entry.chunk, entry.duration_ms});
  std::int64_t total = m.state.retained_audio_ms + entry.duration_ms;
  // With a limit of 1000 ms and two chunks of 400 kept, a third makes 1200, so the oldest goes and
  // 800 remain. A single chunk of 1500 stays despite the limit.
  while (total > limit && m.retained_audio.size() > 1) {
    total -= m.retained_audio.front().duration_ms;
    m.retained_audio.pop_front();
  }
  m.state.retained_audio_ms = total;
  return m.retained_audio;
}

std::int64_t retained_duration_ms(const std::deque<RetainedChunk>& chunks) {
  std::int64_t total = 0;
  for (const RetainedChunk& c : chunks) total += c.duration_ms;
  return total;
}

// The list and its running total must be cleared together, or the next retained chunk would be
// measured against audio that is gone.
void clear_retained_audio(Manager& m) {
  m.retained_audio.clear();
  m.state.retained_audio_ms = 0;
}

Value cancelled_audio_result(const Value& reason) {
  return failure("local-audio-fenced"_kw, "Local ASR audio was discarded while changing providers.",
                 Value::map({{"dropped?"_kw, true}, {"reason"_kw, reason}}));
}

Value detach_producer_audio(Manager& m, const Value& reason) {
  // These shared pointers keep the entries alive after the queue is cleared, until their
  // submitters are answered.
  std::vector<AudioEntryPtr> entries = producer_entries(m);
  std::int64_t dropped = 0;
  for (const AudioEntryPtr& e : entries) dropped += e->duration_ms;
  const Value result = cancelled_audio_result(reason);
  if (retains_audio(reason)) {
    for (const AudioEntryPtr& e : entries) retain_audio_entry(m, *e);
  }
  m.audio_queue.clear();
  m.audio_in_flight.reset();
  // Makes an answer still on its way from the adapter stale, so it changes no counters.
  ++m.state.stream_generation;
  m.state.runtime_fenced = true;
  m.state.producer_queue_size = 0;
  m.state.producer_backlog_ms = 0;
  m.state.producer_oldest_enqueued_at_ms.reset();
  m.state.dropped_audio_ms += dropped;
  // Left to the end, so a submitter that gets its answer finds the queue empty and the intake
  // fenced.
  for (const AudioEntryPtr& e : entries) complete_audio_entry(*e, result);
  return success(
      Value::map({{"dropped?"_kw, dropped > 0}, {"dropped-audio-ms"_kw, dropped}, {"health"_kw, producer_health(m)}}));
}

}  // namespace zorva::app::audio::local_asr_manager
