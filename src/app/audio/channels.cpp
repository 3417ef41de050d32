/*
 * Keeps the two sound channels, music and ambience, and turns requests into calls on an
 * OutputChannel and results as Value maps. The public functions near the end check the channel and
 * start coroutine tasks, which work on the shared ChannelState map. Two numbers settle overlapping
 * requests: a change number says who may write the source, an operation number who may start or
 * pause the output. Tasks compare their number again after waiting and return superseded when a
 * newer one took over. Music changes also maintain the fetching words and the outgoing song in the
 * app database. Play and seek need a loaded source.
 */
#include "app/audio/channels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_session.h"
#include "app/usage/egress.h"
#include "audio/contracts/audio_error.h"
#include "audio/linux_mixer_audio_player.h"
#include "audio/output/audio_output_channel.h"
#include "core/best_effort.h"
#include "core/text.h"

namespace zorva::app::audio::channels {
namespace {

using zorva::audio::BackgroundPlaybackState;

// The real output: an AudioOutputChannel on the default output runtime.
class RuntimeOutput final : public OutputChannel {
 public:
  explicit RuntimeOutput(const std::string& name) : out_(zorva::audio::AudioOutputChannel::create(name)) {}
  async::Future<void> load_url(zorva::audio::LoadOptions options) override { return out_->loadUrl(std::move(options)); }
  async::Future<void> play() override { return out_->play(); }
  async::Future<void> play_and_restore_volume(double v) override { return out_->playAndRestoreVolume(v); }
  async::Future<void> set_paused(bool paused) override { return out_->setPaused(paused); }
  async::Future<void> stop() override { return out_->stop(); }
  async::Future<void> seek_ms(std::int64_t ms) override { return out_->seekMilliseconds(ms); }
  async::Future<void> set_volume(double v) override { return out_->setVolume(v); }
  async::Future<void> fade_to_volume(double v) override { return out_->fadeToVolume(v); }
  async::Future<void> crossfade_to_url(zorva::audio::LoadOptions options) override {
    return out_->crossfadeToUrl(std::move(options));
  }
  async::Future<void> handoff_to_url(zorva::audio::LoadOptions options) override {
    return out_->handoffToUrl(std::move(options));
  }
  async::Future<void> set_looping(bool looping) override { return out_->setLooping(looping); }
  async::Future<std::int64_t> position_ms() override { return out_->getCurrentPositionMilliseconds(); }
  bool playing() const override { return out_->isPlaying(); }
  bool completed() const override { return out_->isCompleted(); }
  // Asks through a static function, so the answer depends on the URL alone and not on what this
  // output has loaded.
  async::Future<std::optional<std::int64_t>> content_length(std::string url) override {
    return zorva::audio::AudioOutputChannel::contentLength(std::move(url));
  }
  async::Future<void> dispose() override { return out_->dispose(); }
  // There is one callback at a time: setting another replaces it, so loading again on the same
  // output does not stack up completions.
  void set_on_completed(std::function<void()> callback) override { out_->onCompleted = std::move(callback); }

 private:
  std::shared_ptr<zorva::audio::AudioOutputChannel> out_;
};

// Compared against throughout to pick the music-only parts: the completion callback, the outgoing
// song and the fetching words. Ambience differs in that it loops whatever its state says.
const Value kMusic = Value::keyword("music");
const Value kAmbience = Value::keyword("ambience");

std::map<Value, ChannelState, ValueLess>& states() {
  static std::map<Value, ChannelState, ValueLess> map{{kMusic, default_channel_state(kMusic)},
                                                      {kAmbience, default_channel_state(kAmbience)}};
  return map;
}

// The subscript would add an entry for an unknown key, so the channel has to be checked
// beforehand. References into a std::map stay valid, but what they show can change across a
// co_await; tasks copy the values they need from before a wait.
ChannelState& state_of(const Value& channel) { return states()[channel]; }

// Kept apart from ChannelState, so the callback outlives loads, stops and disposals. The output is
// given a wrapper that looks it up when the sound ends, and a callback set after the load is
// therefore still the one called.
std::function<void()>& music_on_completed() {
  static std::function<void()> callback;
  return callback;
}

// The channel must be a keyword, as the name is dereferenced unchecked; :music gives "music", the
// name the output and the background state are given.
std::string name_of(const Value& channel) { return channel.keyword_name()->name; }

// Rethrowing is how the exception's type is found out. One that does not derive from
// std::exception has no text to offer and gets the fixed words.
std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

Value failure(const Value& channel, const char* code, std::string message) {
  return Value::map({{"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, std::move(message)}})},
                     {"channel"_kw, channel},
                     {"success"_kw, false}});
}

// A failure of this device's own output or cache says so (:local-audio :output or :cache): the
// sound itself may be fine.
Value failure(const Value& channel, const char* code, const std::exception_ptr& error) {
  Value result = failure(channel, code, failure_text(error));
  if (const zorva::audio::LocalAudioFailure* local = zorva::audio::asLocalAudioFailure(error)) {
    result = std::move(result).assoc(
        "local-audio"_kw, local->part() == zorva::audio::LocalAudioFailure::Part::cache ? "cache"_kw : "output"_kw);
  }
  return result;
}

Value done(const Value& channel) { return Value::map({{"channel"_kw, channel}, {"success"_kw, true}}); }

Value volume_done(const Value& channel, double volume) {
  return Value::map({{"channel"_kw, channel}, {"success"_kw, true}, {"volume"_kw, volume}});
}

Value loaded(const Value& channel, const Value& url, const Value& asset_id) {
  return Value::map({{"asset-id"_kw, asset_id}, {"channel"_kw, channel}, {"success"_kw, true}, {"url"_kw, url}});
}

// The trimmed URL, nil for nil, a non-text or a blank.
Value trimmed_url(const Value& url) {
  if (!url.is_string()) return Value();
  std::string t = text::trim(url.as_string());
  return t.empty() ? Value() : Value(std::move(t));
}

Value invalid_url(const Value& channel) {
  return failure(channel, "invalid-url", "Audio URL must be a non-blank string.");
}

// A position in ms as a whole number, nil as 0, never below 0.
std::int64_t start_position(const Value& ms) {
  // NaN has to be caught before the cast, since converting it to an integer is undefined. 1234.9
  // gives 1234, -50 gives 0 and nil gives 0.
  if (!ms.is_number() || std::isnan(ms.as_number())) return 0;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(ms.as_number()));
}

// Started and never awaited: the size report must not delay the source change.
void start_size_report(const std::shared_ptr<OutputChannel>& output, const std::string& url) {
  (void)report_firebase_asset_size(output, url);
}

// Makes the caller the channel's operation: a play or pause still fading gives the output up.
std::uint64_t begin_operation(const Value& channel) {
  // One counter serves both channels and lives outside ChannelState, so resetting a channel never
  // makes an old number current again. Clearing both marks here is why a Heading has to be made
  // after this call, not before.
  static std::uint64_t last = 0;
  ChannelState& s = state_of(channel);
  s.pausing = false;
  s.starting = false;
  return s.operation = ++last;
}

bool owns_output(const Value& channel, std::uint64_t operation) { return state_of(channel).operation == operation; }

// Numbers source changes separately from operations: a play or pause begun while a URL loads takes
// the output but not the source, so the load still completes. A crossfade or hand-off takes both.
std::uint64_t begin_change(const Value& channel) {
  static std::uint64_t last = 0;
  return state_of(channel).change = ++last;
}

bool owns_source(const Value& channel, std::uint64_t change) { return state_of(channel).change == change; }

// Only the newest change may clear the record. If change 4 fails after change 5 began, the record
// belongs to 5 and stays.
void end_change(const Value& channel, std::uint64_t change) {
  if (owns_source(channel, change)) state_of(channel).changing.reset();
}

// Shows a change still under way, so that a sync asking for the same source waits for it.
async::Future<Value> under_way(const Value& channel, std::uint64_t change, const Value& url, const Value& asset_id,
                               bool replaces, async::Future<Value> result) {
  // The task has already run up to its first real wait by now. One that finished in that stretch
  // has nothing left to clear the record, so recording it would show a change under way that never
  // ends.
  if (!result.is_ready() && owns_source(channel, change)) {
    state_of(channel).changing = ChannelState::Change{asset_id, url, replaces, result};
  }
  return result;
}

// Marks where a play or pause is taking the channel while it fades. The mark goes with the
// operation however it ends, unless a later operation took the output (and the mark) over.
class Heading {
 public:
  // The mark is a pointer to member, either starting or pausing, so one class serves both play and
  // pause.
  Heading(Value channel, std::uint64_t operation, bool ChannelState::*mark)
      : channel_(std::move(channel)), operation_(operation), mark_(mark) {
    state_of(channel_).*mark_ = true;
  }
  Heading(const Heading&) = delete;
  Heading& operator=(const Heading&) = delete;
  ~Heading() {
    // A later operation has already cleared both marks and may have set its own; clearing here
    // without the check would wipe that one.
    if (owns_output(channel_, operation_)) state_of(channel_).*mark_ = false;
  }

 private:
  Value channel_;
  std::uint64_t operation_;
  bool ChannelState::*mark_;
};

// Counts as success, because being overtaken is no fault. A caller that must know whether its own
// request took effect has to look at superseded? as well.
Value superseded(const Value& channel) {
  return Value::map({{"channel"_kw, channel}, {"superseded?"_kw, true}, {"success"_kw, true}});
}

// The song the music still sounds while a hand-off fetches the next file and fades it in: the
// credits name it (:ui/outgoing-song-asset-id) until the hand-off is done or it stops sounding.
// Its own end during the fetch is no completion of the channel, so it is looked at meanwhile.
constexpr std::chrono::milliseconds kOutgoingCheck{250};

struct Outgoing {
  std::uint64_t handoff = 0;  // the newest music hand-off
  Value asset_id;
  async::Timer check;
};

Outgoing& outgoing() {
  static Outgoing o;
  return o;
}

// An output can still call itself playing after its sound reached the end, so both flags are
// asked. No output, or one that throws, counts as silent.
bool sounds(const std::shared_ptr<OutputChannel>& output) {
  if (!output) return false;
  return best_effort::value_of("the outgoing song's state", "a song whose output cannot say is not named",
                               [&] { return output->playing() && !output->completed(); })
      .value_or(false);
}

void write_outgoing(const Value& asset_id) {
  Outgoing& o = outgoing();
  // The last written value is remembered, so the many calls that end an outgoing song cost no
  // transaction when none is named.
  if (o.asset_id == asset_id) return;
  o.asset_id = asset_id;
  if (state::connection::db().is_nil()) return;
  const Value ui = state::db::ui_ref();
  state::connection::app_transact(
      asset_id.is_nil()
          ? Value::vector({Value::vector({"db/retract"_kw, ui, "ui/outgoing-song-asset-id"_kw})})
          : Value::vector({Value::map({{"db/id"_kw, ui}, {"ui/outgoing-song-asset-id"_kw, to_text(asset_id)}})}));
}

void end_outgoing() {
  outgoing().check.cancel();
  write_outgoing(Value());
}

// Numbers a music hand-off from `earlier` to `asset_id`, naming the song that sounds on.
std::uint64_t begin_outgoing(const ChannelState& earlier, const Value& asset_id) {
  Outgoing& o = outgoing();
  // The number rises even when no song gets named, so that an older hand-off finishing late can no
  // longer clear what this one shows.
  const std::uint64_t mine = ++o.handoff;
  // Nothing is named when the channel is silent, its song is unknown, or the song is handed to
  // itself, as in a jump within the same song.
  if (!sounds(earlier.source) || earlier.asset_id.is_nil() || earlier.asset_id == asset_id) {
    end_outgoing();
    return mine;
  }
  // A hand-off overtaken while it fetched left the song it was leaving still sounding.
  if (o.asset_id.is_nil()) write_outgoing(earlier.asset_id);
  // One timer serves overlapping hand-offs. With A sounding, a hand-off to B and then to C before
  // B arrives keeps A named: the state still holds A, because a hand-off writes its song only once
  // it is done.
  if (!o.check.is_active()) {
    o.check = async::Timer::periodic(kOutgoingCheck, [] {
      if (!sounds(state_of(kMusic).player)) end_outgoing();
    });
  }
  return mine;
}

// An overtaken hand-off ends too, but with an older number: hand-off 1 finishing while 2 is the
// newest changes nothing, and 2 clears the name later.
void end_handoff(std::uint64_t handoff) {
  if (outgoing().handoff == handoff) end_outgoing();
}

// While the music's next file is fetched the member is told so on the Session tab's message line,
// after a moment (a cached file comes at once); words another action put there stay.
struct Fetching {
  Fetching() = default;
  Fetching(const Fetching&) = delete;
  Fetching& operator=(const Fetching&) = delete;
  // At exit, dropping the waits can end presses whose waits would leave the map being torn down.
  ~Fetching() { torn_down = true; }
  // Static rather than a member, because it is read by waits that end while, or after, the
  // Fetching object itself is destroyed.
  static inline bool torn_down = false;

  std::uint64_t change = 0;  // the music change fetching, 0: none
  bool shown = false;
  bool late = false;  // on its way longer than kFetchingWordsAfter
  async::Timer show;
  // The waits for a late file by number, each until its press ends (music_fetch_late).
  std::map<std::uint64_t, async::Completer<void>> late_waiters;
  std::uint64_t last_waiter = 0;
};

Fetching& fetching() {
  static Fetching f;
  return f;
}

void write_message(const Value& text) {
  const Value ui = state::db::ui_ref();
  state::connection::app_transact(
      text.is_nil() ? Value::vector({Value::vector({"db/retract"_kw, ui, "ui/api-error-message"_kw})})
                    : Value::vector({Value::map({{"db/id"_kw, ui}, {"ui/api-error-message"_kw, text}})}));
}

// Does nothing for a change that is no longer the one fetching, so late or repeated calls are
// harmless. Waiters are left in place: they belong to presses and not to this fetch, and a later
// fetch that runs late completes them.
void end_fetching(std::uint64_t change) {
  Fetching& f = fetching();
  if (f.change != change) return;
  f.change = 0;
  f.late = false;
  f.show.cancel();
  if (!std::exchange(f.shown, false) || state::connection::db().is_nil()) return;
  // The line is cleared only while it still holds the fetching words; a message written over them
  // since then belongs to someone else.
  if (state::queries::get_session_api_error() == Value(kFetchingWords)) write_message(Value());
}

void begin_fetching(std::uint64_t change) {
  // Closes the previous fetch first, so its words and its late flag cannot carry over into this
  // one.
  end_fetching(fetching().change);
  fetching().change = change;
  fetching().show = async::Timer::once(kFetchingWordsAfter, [change] {
    Fetching& f = fetching();
    if (f.change != change) return;
    // Set before the waiters are completed, so whatever they resume finds the fetch late already
    // and gets a ready future instead of joining the queue.
    f.late = true;
    // The map is swapped out before the loop, because completing a waiter can run code that adds
    // or removes entries, which would upset iteration over the live map.
    for (auto& [id, waiter] : std::exchange(f.late_waiters, {})) waiter.complete();
    if (state::connection::db().is_nil()) return;
    // A message already on the line is left alone, and shown stays false, so the end of the fetch
    // does not retract it either.
    if (!state::queries::get_session_api_error().is_nil()) return;
    write_message(Value(kFetchingWords));
    f.shown = true;
  });
}

// Ends the words of a music change however its task ends; a hand-off ends them sooner, when the
// player has the file.
class FetchWords {
 public:
  // Ambience gets 0, which means none. A real change is never 0, since begin_change counts from 1.
  FetchWords(const Value& channel, std::uint64_t change) : change_(channel == kMusic ? change : 0) {
    if (change_ == 0) return;
    begin_fetching(change_);
    // The hook ends whichever change is fetching when it fires, not the one that installed it, so
    // a hook left over from an earlier change still acts on the current fetch.
    zorva::audio::handoffFetchedSlot().install([] { end_fetching(fetching().change); });
  }
  FetchWords(const FetchWords&) = delete;
  FetchWords& operator=(const FetchWords&) = delete;
  ~FetchWords() {
    if (change_ != 0) end_fetching(change_);
  }

 private:
  std::uint64_t change_;
};

// The tasks take their arguments by value: a coroutine's frame keeps its own copies, while a
// reference could outlive what the caller passed.
async::Task<void> send_background(Value channel, BackgroundPlaybackState state) {
  const async::Future<bool> sent = update_background_playback(channel, state);
  co_await sent;
}

async::Task<Value> load_task(Value channel, Value url, Value asset_id, std::uint64_t change) {
  const std::string address(url.as_string());
  std::exception_ptr error;
  const FetchWords words(channel, change);
  try {
    const std::shared_ptr<OutputChannel> output = ensure_player(channel);
    // A copy, not a reference, because the state may be rewritten while the URL loads. It supplies
    // the values the new source inherits.
    const ChannelState earlier = state_of(channel);
    const double volume = earlier.volume;
    const bool looping = channel_looping(channel, earlier);
    const async::Future<void> load = output->load_url({.address = address});
    co_await load;
    // A newer change may have begun during the wait. From here on the state belongs to it, so this
    // task leaves without writing anything.
    if (!owns_source(channel, change)) co_return superseded(channel);
    start_size_report(output, address);
    co_await output->set_volume(volume);
    co_await output->set_looping(looping);
    if (!owns_source(channel, change)) co_return superseded(channel);
    // Music alone reports its end; ambience loops and has no completion to act on.
    if (channel == kMusic) output->set_on_completed([] { invoke_music_on_completed(); });
    ChannelState next = earlier;
    next.change = change;
    // The copy may carry the record of the change this one replaced, and this change is over as
    // well, so none is left under way.
    next.changing.reset();
    next.generation = earlier.generation + 1;
    // A channel that never had a target takes its current volume as one: volume 0.8 without a
    // target becomes target 0.8, while an existing target is kept.
    next.volume_target = earlier.volume_target.value_or(volume);
    next.asset_id = asset_id;
    next.looping = looping;
    next.source = output;
    next.player = output;
    next.volume = volume;
    next.ended = Value();
    // Loading does not start the sound; the channel counts as paused until play.
    next.paused = true;
    // A transition opened by fade_out stays open across a successful load and is closed by the
    // play that follows. Fade out, load, play is thus one transition.
    next.transitioning = earlier.transitioning;
    // Begun while the URL loaded, so taken from now, not from the start.
    next.operation = state_of(channel).operation;
    next.pausing = state_of(channel).pausing;
    next.starting = state_of(channel).starting;
    next.url = url;
    state_of(channel) = std::move(next);
    if (channel == kMusic) end_outgoing();
    co_return loaded(channel, url, asset_id);
  } catch (...) {
    error = std::current_exception();
  }
  // A failure of an overtaken load is reported as superseded, not as an error, and leaves the
  // newer change's record and transition alone.
  if (!owns_source(channel, change)) co_return superseded(channel);
  end_change(channel, change);
  if (state_of(channel).transitioning) end_transition(channel);
  co_return failure(channel, "load-failed", error);
}

// A crossfade, or with `start` a handoff from that position.
async::Task<Value> replace_task(Value channel, Value url, Value asset_id, std::optional<std::int64_t> start,
                                std::uint64_t change) {
  const std::string address(url.as_string());
  // A start of 0 is still a value, so it means a hand-off from the beginning; only a missing start
  // means a crossfade.
  const char* code = start ? "handoff-failed" : "crossfade-failed";
  std::exception_ptr error;
  std::optional<std::uint64_t> handoff;
  const FetchWords words(channel, change);
  try {
    const std::shared_ptr<OutputChannel> output = ensure_player(channel);
    const ChannelState earlier = state_of(channel);
    const double volume = earlier.volume;
    const bool looping = channel_looping(channel, earlier);
    // Unlike a load, a replacement also drives the output, so it opens the transition and takes
    // the operation number at once. A play or pause still fading then finds itself superseded
    // instead of working against the new sound.
    begin_transition(channel);
    (void)begin_operation(channel);
    if (channel == kMusic) handoff = begin_outgoing(earlier, asset_id);
    const async::Future<void> replaced =
        start ? output->handoff_to_url({.address = address,
                                        .start = std::chrono::milliseconds(*start),
                                        .fade = kHandoffFade,
                                        .looping = looping,
                                        .volume = volume})
              : output->crossfade_to_url({.address = address, .looping = looping, .volume = volume});
    co_await replaced;
    if (!owns_source(channel, change)) {
      if (handoff) end_handoff(*handoff);
      co_return superseded(channel);
    }
    start_size_report(output, address);
    // Read from the state again instead of using the volume captured above: if it went from 0.8 to
    // 0.3 during the fetch, the new sound must settle at 0.3.
    co_await output->set_volume(state_of(channel).volume);
    if (!owns_source(channel, change)) {
      if (handoff) end_handoff(*handoff);
      co_return superseded(channel);
    }
    end_change(channel, change);
    // Fields are written one by one, so volume and target changes made during the wait survive. No
    // wait falls between taking this reference and the last write, so the new source appears in
    // one piece.
    ChannelState& current = state_of(channel);
    current.asset_id = asset_id;
    current.url = url;
    current.source = output;
    current.paused = false;
    current.ended = Value();
    current.transitioning = false;
    current.generation = earlier.generation + 1;
    if (handoff) end_handoff(*handoff);
    co_await send_background(channel, BackgroundPlaybackState::playing);
    co_return loaded(channel, url, asset_id);
  } catch (...) {
    error = std::current_exception();
  }
  // Reached only on failure. The outgoing name is released before the ownership check, since
  // end_handoff does its own check by number.
  if (handoff) end_handoff(*handoff);
  if (!owns_source(channel, change)) co_return superseded(channel);
  end_change(channel, change);
  end_transition(channel);
  co_return failure(channel, code, error);
}

async::Task<Value> play_task(Value channel, bool fade_in) {
  std::exception_ptr error;
  try {
    const ChannelState& at_start = state_of(channel);
    const std::shared_ptr<OutputChannel> source = at_start.source;
    const bool was_transitioning = at_start.transitioning;
    if (!source) co_return failure(channel, "no-source-loaded", "Load a URL before calling play!.");
    // Has to be read before begin_operation, which clears the mark.
    const bool was_pausing = at_start.pausing;
    state_of(channel).ended = Value();
    const std::uint64_t mine = begin_operation(channel);
    const Heading starting(channel, mine, &ChannelState::starting);
    // Already sounding means there is nothing to start, only the volume to bring back. The stored
    // volume is the goal, since a pause's fade lowers the output and not the state.
    if (source->playing()) {
      // A pause still fading out is turned back the way it went.
      if (was_pausing && fade_in) {
        co_await source->fade_to_volume(state_of(channel).volume);
      } else {
        co_await source->set_volume(state_of(channel).volume);
      }
    } else {
      // Silenced before the start, or the first moment would be heard at full volume ahead of the
      // fade.
      if (fade_in) co_await source->set_volume(0.0);
      co_await source->play();
      if (fade_in) co_await async::delay(kPlayFadeInDelay);
      // Taken after the delay, so a volume set in the meantime is the one the fade aims for.
      const double volume = state_of(channel).volume;
      if (!fade_in) {
        co_await source->set_volume(volume);
      } else {
        bool faded = true;
        try {
          co_await source->fade_to_volume(volume);
        } catch (...) {
          best_effort::gave_up("the fade-in", "the sound is started again at its volume", std::current_exception());
          faded = false;
        }
        // A pause or play begun during the fade owns the output: starting it again here would
        // undo that pause.
        if (!owns_output(channel, mine)) {
          if (was_transitioning) end_transition(channel);
          co_return superseded(channel);
        }
        // A sound that played to its end during its fade-in, or while it was being started again,
        // is finished, not an output that did not start: starting it would replay it from its start.
        if (!faded && !source->completed()) co_await source->play_and_restore_volume(volume);
        // The fade can succeed on an output that is not sounding, and the restart above can fail
        // to take hold, so the output is asked once more and started when it is neither playing
        // nor finished.
        if (!source->completed() && !source->playing()) co_await source->play_and_restore_volume(volume);
      }
    }
    // Repeated for the paths that did not fade in: they waited as well, and a pause begun
    // meanwhile must not be overwritten by paused = false.
    if (!owns_output(channel, mine)) {
      if (was_transitioning) end_transition(channel);
      co_return superseded(channel);
    }
    state_of(channel).paused = false;
    if (was_transitioning) end_transition(channel);
    co_await send_background(channel, BackgroundPlaybackState::playing);
    co_return done(channel);
  } catch (...) {
    error = std::current_exception();
  }
  if (state_of(channel).transitioning) end_transition(channel);
  co_return failure(channel, "play-failed", error);
}

// Runs an operation's body; a failure becomes the result `code` with the failure's text, after
// ending an open transition when `closes_transition` says so.
async::Task<Value> guarded(Value channel, const char* code, bool closes_transition,
                           std::function<async::Task<Value>()> body) {
  // The body is a parameter, so it lives in this coroutine's frame until the awaited task is done.
  // The handler only stores the error, because a coroutine cannot co_await inside a catch block
  // and the result is built after it.
  std::exception_ptr error;
  try {
    const Value result = co_await body();
    co_return result;
  } catch (...) {
    error = std::current_exception();
  }
  if (closes_transition) end_transition(channel);
  co_return failure(channel, code, error);
}

async::Task<Value> pause_task(Value channel) {
  const std::shared_ptr<OutputChannel> output = ensure_player(channel);
  const std::uint64_t mine = begin_operation(channel);
  const Heading pausing(channel, mine, &ChannelState::pausing);
  if (output->playing()) {
    // Lowers the output only. The state's volume stays as it was, and the next play brings the
    // sound back to it.
    co_await output->fade_to_volume(0.0);
    co_await async::delay(kPauseSettle);
    // A play begun during the fade owns the output now; pausing here would silence the sound it
    // just started.
    if (!owns_output(channel, mine)) co_return superseded(channel);
  }
  co_await output->set_paused(true);
  if (!owns_output(channel, mine)) co_return superseded(channel);
  state_of(channel).paused = true;
  co_await send_background(channel, BackgroundPlaybackState::paused);
  co_return Value::map({{"channel"_kw, channel}, {"paused?"_kw, true}, {"success"_kw, true}});
}

// A failure leaves the state as it was.
async::Task<Value> stop_task(Value channel) {
  const std::shared_ptr<OutputChannel> player = state_of(channel).player;
  if (player) {
    co_await player->fade_to_volume(0.0);
    co_await player->stop();
  }
  ChannelState reset = default_channel_state(channel);
  // The player is kept while the source is dropped: the next load reuses the same output, and a
  // play before it returns no-source-loaded.
  reset.player = player;
  state_of(channel) = std::move(reset);
  if (channel == kMusic) end_outgoing();
  co_await send_background(channel, BackgroundPlaybackState::stopped);
  co_return done(channel);
}

// Leaves the transition open: the source change that follows ends it.
async::Task<Value> fade_out_task(Value channel) {
  begin_transition(channel);
  const std::shared_ptr<OutputChannel> player = state_of(channel).player;
  if (player) co_await player->fade_to_volume(0.0);
  co_return done(channel);
}

async::Task<Value> seek_task(Value channel, Value position) {
  const std::shared_ptr<OutputChannel> source = state_of(channel).source;
  if (!source) co_return failure(channel, "no-source-loaded", "Load a URL before seeking.");
  co_await source->seek_ms(start_position(position));
  // The result repeats the position as it was asked, while the output gets the whole, non-negative
  // one: asking for 1500.7 seeks to 1500 and reports 1500.7.
  co_return Value::map({{"channel"_kw, channel}, {"position-ms"_kw, position}, {"success"_kw, true}});
}

// target stores the volume as the channel's own and as the runtime output volume, output stores
// only the runtime one, and fade stores nothing. A fade to 0.2 on a channel at 0.8 therefore
// leaves 0.8 as what the next play restores.
enum class VolumeKind { target, output, fade };

async::Task<Value> volume_task(Value channel, double volume, VolumeKind kind) {
  std::exception_ptr error;
  try {
    const ChannelState& state = state_of(channel);
    const bool paused = state.paused || state.pausing;
    // Copied before set_volume_target overwrites it, or the comparison below would find the new
    // value equal to itself.
    const std::optional<double> previous = state.volume_target;
    const std::shared_ptr<OutputChannel> output = ensure_player(channel);
    // A paused or pausing channel is not touched, only its stored values; raising the output
    // during a pause's fade would undo the fade.
    bool apply = !paused;
    if (kind == VolumeKind::target) {
      set_volume_target(channel, volume);
      const bool changed = !previous || *previous != volume;
      if (changed) set_runtime_output_volume(channel, Value(volume));
      // Setting the same target again leaves the output alone: 0.5 over a target of 0.5 makes no
      // call, so it does not cut short a fade in progress.
      apply = apply && changed;
    } else if (kind == VolumeKind::output) {
      set_runtime_output_volume(channel, Value(volume));
    }
    if (apply) {
      if (kind == VolumeKind::fade) {
        co_await output->fade_to_volume(volume);
      } else {
        co_await output->set_volume(volume);
      }
    }
    co_return volume_done(channel, volume);
  } catch (...) {
    error = std::current_exception();
  }
  co_return failure(channel, kind == VolumeKind::fade ? "volume-fade-failed" : "volume-failed", failure_text(error));
}

// The music's position, or 0 when there is none: nothing loaded, or an output that cannot say
// (logged). 0 is where an anchor taken from it starts the song.
async::Task<std::int64_t> position_task() {
  std::optional<std::int64_t> position;
  if (const std::shared_ptr<OutputChannel> source = state_of(kMusic).source) {
    try {
      position = co_await source->position_ms();
    } catch (...) {
      best_effort::gave_up("the music's position", "an unreadable position counts as the start",
                           std::current_exception());
    }
  }
  co_return position.value_or(0);
}

// Ends in false instead of throwing, which lets the tasks await it after their state is written
// without turning a finished play or pause into a failure.
async::Task<bool> background_task(Value channel, BackgroundPlaybackState state) {
  try {
    const async::Future<bool> sent = background_state_slot().get()(name_of(channel), state);
    const bool accepted = co_await sent;
    co_return accepted;
  } catch (...) {
    best_effort::gave_up("the background playback state", "playback goes on without it", std::current_exception());
  }
  co_return false;
}

async::Task<Value> dispose_task() {
  end_outgoing();
  for (const Value& channel : {kMusic, kAmbience}) {
    const std::shared_ptr<OutputChannel> player = state_of(channel).player;
    // Reset before the wait, with the player held locally: a request arriving during the disposal
    // gets a new output instead of the one going away.
    state_of(channel) = default_channel_state(channel);
    store_output_volume(channel, Value());
    if (player) co_await player->dispose();
    co_await send_background(channel, BackgroundPlaybackState::stopped);
  }
  co_return Value::map({{"success"_kw, true}});
}

async::Task<void> size_task(std::shared_ptr<OutputChannel> output, std::string url) {
  try {
    const async::Future<std::optional<std::int64_t>> asked = output->content_length(url);
    const std::optional<std::int64_t> length = co_await asked;
    // An unknown length reports nothing rather than 0, which would count as a measured size.
    if (length) usage::egress::report_url_bytes(url, Value(static_cast<double>(*length)));
  } catch (...) {
    best_effort::gave_up("the asset's size report", "usage counts only what it learns", std::current_exception());
  }
}

}  // namespace

Slot<OutputFactory>& output_factory_slot() {
  static Slot<OutputFactory> slot(
      [](const std::string& name) -> std::shared_ptr<OutputChannel> { return std::make_shared<RuntimeOutput>(name); });
  return slot;
}

Slot<BackgroundState>& background_state_slot() {
  static Slot<BackgroundState> slot([](std::string channel, BackgroundPlaybackState state) {
    return zorva::audio::setZorvaPlaybackState(std::move(channel), state);
  });
  return slot;
}

ChannelState default_channel_state(const Value& channel) {
  ChannelState s;
  s.looping = channel == kAmbience;
  return s;
}

const ChannelState& channel_state(const Value& channel) { return state_of(channel); }

std::shared_ptr<OutputChannel> ensure_player(const Value& channel) {
  ChannelState& s = state_of(channel);
  // The factory is asked once per output and the result kept until dispose_all, so exchanging the
  // factory affects only channels that have no player yet.
  if (!s.player) s.player = output_factory_slot().get()(name_of(channel));
  return s.player;
}

bool channel_looping(const Value& channel, const ChannelState& state) { return channel == kAmbience || state.looping; }

// 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN is passed through, because std::clamp needs values
// that can be ordered.
double clamp_volume(double volume) { return std::isnan(volume) ? volume : std::clamp(volume, 0.0, 1.0); }

async::Future<Value> load_url(const Value& channel, const Value& url, const Value& asset_id) {
  check_channel(channel);
  const Value trimmed = trimmed_url(url);
  if (trimmed.is_nil()) return async::Future<Value>::ready(invalid_url(channel));
  const std::uint64_t change = begin_change(channel);
  return under_way(channel, change, trimmed, asset_id, false, load_task(channel, trimmed, asset_id, change).future());
}

async::Future<Value> crossfade_url(const Value& channel, const Value& url, const Value& asset_id) {
  check_channel(channel);
  const Value trimmed = trimmed_url(url);
  if (trimmed.is_nil()) return async::Future<Value>::ready(invalid_url(channel));
  const std::uint64_t change = begin_change(channel);
  return under_way(channel, change, trimmed, asset_id, true,
                   replace_task(channel, trimmed, asset_id, std::nullopt, change).future());
}

async::Future<Value> handoff_url(const Value& channel, const Value& url, const Value& asset_id, const Value& start_ms) {
  check_channel(channel);
  const Value trimmed = trimmed_url(url);
  if (trimmed.is_nil()) return async::Future<Value>::ready(invalid_url(channel));
  const std::uint64_t change = begin_change(channel);
  return under_way(channel, change, trimmed, asset_id, true,
                   replace_task(channel, trimmed, asset_id, start_position(start_ms), change).future());
}

async::Future<Value> play(const Value& channel, bool fade_in) {
  check_channel(channel);
  return play_task(channel, fade_in).future();
}

async::Future<Value> pause(const Value& channel) {
  check_channel(channel);
  return guarded(channel, "pause-failed", true, [channel] { return pause_task(channel); }).future();
}

async::Future<Value> stop(const Value& channel) {
  check_channel(channel);
  return guarded(channel, "stop-failed", false, [channel] { return stop_task(channel); }).future();
}

async::Future<Value> seek_ms(const Value& channel, const Value& position_ms) {
  check_channel(channel);
  return guarded(channel, "seek-failed", false, [channel, position_ms] { return seek_task(channel, position_ms); })
      .future();
}

async::Future<Value> fade_out(const Value& channel) {
  check_channel(channel);
  return guarded(channel, "fade-out-failed", true, [channel] { return fade_out_task(channel); }).future();
}

async::Future<Value> fade_to_volume(const Value& channel, double volume) {
  check_channel(channel);
  return volume_task(channel, clamp_volume(volume), VolumeKind::fade).future();
}

async::Future<Value> set_volume(const Value& channel, double volume) {
  check_channel(channel);
  return volume_task(channel, clamp_volume(volume), VolumeKind::target).future();
}

async::Future<Value> set_output_volume(const Value& channel, double volume) {
  check_channel(channel);
  return volume_task(channel, clamp_volume(volume), VolumeKind::output).future();
}

// Changes the stored state only; set_volume is the one that also moves the output.
double set_volume_target(const Value& channel, double volume) {
  check_channel(channel);
  const double v = clamp_volume(volume);
  ChannelState& s = state_of(channel);
  s.volume_target = v;
  s.volume = v;
  return v;
}

Value set_runtime_output_volume(const Value& channel, const Value& volume) {
  check_channel(channel);
  store_output_volume(channel, volume);
  return volume;
}

Value volume_target(const Value& channel) {
  check_channel(channel);
  const std::optional<double>& target = state_of(channel).volume_target;
  return target ? Value(*target) : Value();
}

void begin_transition(const Value& channel) {
  check_channel(channel);
  state_of(channel).transitioning = true;
}

void end_transition(const Value& channel) {
  check_channel(channel);
  state_of(channel).transitioning = false;
}

Value channel_snapshot(const Value& channel) {
  check_channel(channel);
  const ChannelState& s = state_of(channel);
  // starting and pausing show where the channel is heading, ahead of the output. During a play's
  // fade-in paused? is already false and playing? true, although the stored paused flag is still
  // true; during a pause's fade paused? is already true.
  return Value::map({{"channel"_kw, channel},
                     {"url"_kw, s.url},
                     {"volume"_kw, s.volume},
                     {"volume-target"_kw, s.volume_target ? Value(*s.volume_target) : Value()},
                     {"looping?"_kw, channel_looping(channel, s)},
                     {"paused?"_kw, !s.starting && (s.paused || s.pausing)},
                     {"generation"_kw, static_cast<double>(s.generation)},
                     {"loaded?"_kw, s.source != nullptr},
                     {"playing?"_kw, s.starting || (s.source != nullptr && s.source->playing())}});
}

Value loaded_asset_id(const Value& channel) {
  check_channel(channel);
  return state_of(channel).asset_id;
}

// Asks the output live, while ended_asset_id gives what the last completion recorded.
bool playback_completed(const Value& channel) {
  check_channel(channel);
  const std::shared_ptr<OutputChannel> player = state_of(channel).player;
  if (!player) return false;
  return best_effort::value_of("the completed flag", "an output that cannot say has not completed",
                               [&] { return player->completed(); })
      .value_or(false);
}

// Set when the music completes and cleared by the next load, play or replacement, so it names the
// song that ended with nothing started since.
Value ended_asset_id(const Value& channel) {
  check_channel(channel);
  return state_of(channel).ended;
}

async::Future<std::int64_t> current_position_ms() { return position_task().future(); }

async::Future<void> music_fetch_late(const async::Future<void>& until) {
  Fetching& f = fetching();
  // Ready at once when the current fetch is already late; otherwise the future also covers a fetch
  // that has yet to begin.
  if (f.change != 0 && f.late) return async::Future<void>::ready();
  const std::uint64_t id = ++f.last_waiter;
  const async::Future<void> late = f.late_waiters[id].future();
  // Leaves when `until` settles, or is dropped unsettled: its completer goes, and with it
  // whatever waits on `late`.
  struct Leave {
    std::uint64_t id;
    explicit Leave(std::uint64_t i) : id(i) {}
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave() {
      if (Fetching::torn_down) return;
      // Taken out before it is dropped: what its waiters let go of may leave the map too.
      const auto gone = fetching().late_waiters.extract(id);
    }
  };
  // The two callbacks share the one Leave, and the entry goes when the last holder is dropped.
  // That covers until settling either way as well as its callbacks being discarded without a call.
  auto leave = std::make_shared<Leave>(id);
  until.then([leave] {}, [leave](std::exception_ptr) {});
  return late;
}

void set_on_completed(std::function<void()> callback) { music_on_completed() = std::move(callback); }

void invoke_music_on_completed() {
  // Recorded before the callback runs, so the callback can already ask ended_asset_id which song
  // it was.
  state_of(kMusic).ended = state_of(kMusic).asset_id;
  (void)update_background_playback(kMusic, BackgroundPlaybackState::paused);
  // Called through a copy, since the callback may install another one and would otherwise destroy
  // itself while running.
  const std::function<void()> callback = music_on_completed();
  if (callback) callback();
}

async::Future<bool> update_background_playback(const Value& channel, BackgroundPlaybackState state) {
  return background_task(channel, state).future();
}

async::Future<Value> dispose_all() { return dispose_task().future(); }

bool firebase_asset_url(const std::string& url) {
  const api::config::Config& c = api::config::current();
  for (const std::string& host : {c.asset_download_host, c.asset_object_host}) {
    // An unset host is skipped because find with an empty string matches at position 0, which
    // would make every URL count as an asset.
    if (!host.empty() && url.find(host) != std::string::npos) return true;
  }
  return false;
}

async::Future<void> report_firebase_asset_size(std::shared_ptr<OutputChannel> output, std::string url) {
  if (!output || !firebase_asset_url(url)) return async::Future<void>::ready();
  return size_task(std::move(output), std::move(url)).future();
}

}  // namespace zorva::app::audio::channels
