// The two playback channels, :music and :ambience: each one output channel of the audio layer
// with what is loaded in it, its volume, whether it is paused and whether a change of source is
// under way. Every operation checks the channel first (raising "Invalid audio playback channel"),
// then turns every output failure into an error result with the failure's text; only
// dispose_all() lets a failure through. The background-playback state follows each channel.
// Loop thread only.
//
// Invariants:
// (1) A failed load, crossfade or handoff leaves the earlier source, URL and asset id in place.
// (2) A failing background-playback call or size report never fails a channel operation.
// (3) Music never loops; ambience always does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/playback.h"
#include "audio/background_service.h"
#include "audio/contracts/audio_output.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::channels {

inline constexpr std::chrono::milliseconds kFadeDuration{3000};
inline constexpr std::chrono::milliseconds kHandoffFade{1500};
inline constexpr std::chrono::milliseconds kPauseSettle{50};
inline constexpr std::chrono::milliseconds kPlayFadeInDelay{50};
// How long the music's next file may be on its way before the member is told it is still fetched.
inline constexpr std::chrono::milliseconds kFetchingWordsAfter{1000};
inline constexpr const char* kFetchingWords =
    "This device is still fetching the song. It plays where the others are once the file is here.";

// What a channel asks of its output; the real one is an AudioOutputChannel on the default
// output runtime. A load, crossfade or hand-off goes down as its LoadOptions (their completion
// left empty: an end of song comes back through set_on_completed()).
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  virtual async::Future<void> load_url(zorva::audio::LoadOptions options) = 0;
  virtual async::Future<void> play() = 0;
  virtual async::Future<void> play_and_restore_volume(double volume) = 0;
  virtual async::Future<void> set_paused(bool paused) = 0;
  virtual async::Future<void> stop() = 0;
  virtual async::Future<void> seek_ms(std::int64_t ms) = 0;
  virtual async::Future<void> set_volume(double volume) = 0;
  virtual async::Future<void> fade_to_volume(double volume) = 0;
  // Over the output's own crossfade length.
  virtual async::Future<void> crossfade_to_url(zorva::audio::LoadOptions options) = 0;
  virtual async::Future<void> handoff_to_url(zorva::audio::LoadOptions options) = 0;
  virtual async::Future<void> set_looping(bool looping) = 0;
  virtual async::Future<std::int64_t> position_ms() = 0;
  virtual bool playing() const = 0;
  virtual bool completed() const = 0;
  // The URL's size from a HEAD request; nothing on any failure.
  virtual async::Future<std::optional<std::int64_t>> content_length(std::string url) = 0;
  virtual async::Future<void> dispose() = 0;
  // Called when the loaded sound completed; empty: nothing is called.
  virtual void set_on_completed(std::function<void()> callback) = 0;
};

// Makes a channel's output, given the channel's name ("music", "ambience").
using OutputFactory = std::function<std::shared_ptr<OutputChannel>(const std::string& name)>;
Slot<OutputFactory>& output_factory_slot();

// Hands a channel's background-playback state on. Default: setZorvaPlaybackState.
using BackgroundState = std::function<async::Future<bool>(std::string channel, zorva::audio::BackgroundPlaybackState)>;
Slot<BackgroundState>& background_state_slot();

// Everything a channel holds.
struct ChannelState {
  std::int64_t generation = 0;
  std::optional<double> volume_target;
  double volume = 1.0;
  Value asset_id;
  Value url;
  bool looping = false;
  bool paused = true;
  // A pause is fading the output out, or a play starting it: the channel counts as paused, or
  // playing, from the operation's start.
  bool pausing = false;
  bool starting = false;
  bool transitioning = false;
  // The play, pause or load that owns the output now. One still fading when a later one begins
  // leaves the output to it and ends without finishing (0: none yet).
  std::uint64_t operation = 0;
  // The newest load, crossfade or hand-off (0: none since the channel was reset). One overtaken
  // while it fetched, by another or by a stop, leaves the channel to what overtook it: it writes
  // nothing of its own when its output call returns.
  std::uint64_t change = 0;
  // That change while it is under way: where it takes the channel, and its result.
  struct Change {
    Value asset_id;
    Value url;
    bool replaces = false;  // a crossfade or hand-off, not a load
    async::Future<Value> result;
  };
  std::optional<Change> changing;
  // The asset loaded when the output last told that its sound played to the end; nil once a play
  // or a change of source followed. A completed flag left over from another song is not its end.
  Value ended;
  std::shared_ptr<OutputChannel> player;
  std::shared_ptr<OutputChannel> source;
};

ChannelState default_channel_state(const Value& channel);
const ChannelState& channel_state(const Value& channel);
std::shared_ptr<OutputChannel> ensure_player(const Value& channel);
bool channel_looping(const Value& channel, const ChannelState& state);

// A number as a volume clamped to 0 … 1 (NaN stays NaN).
double clamp_volume(double volume);

// {:asset-id :channel :success true :url} or {:error {:code :message} :channel :success false};
// {:channel :superseded? true :success true} when a later change or a stop overtook it.
async::Future<Value> load_url(const Value& channel, const Value& url, const Value& asset_id = Value());
async::Future<Value> crossfade_url(const Value& channel, const Value& url, const Value& asset_id = Value());
async::Future<Value> handoff_url(const Value& channel, const Value& url, const Value& asset_id, const Value& start_ms);
async::Future<Value> play(const Value& channel, bool fade_in = true);
async::Future<Value> pause(const Value& channel);
async::Future<Value> stop(const Value& channel);
async::Future<Value> seek_ms(const Value& channel, const Value& position_ms);
async::Future<Value> fade_out(const Value& channel);
async::Future<Value> fade_to_volume(const Value& channel, double volume);
async::Future<Value> set_volume(const Value& channel, double volume);
async::Future<Value> set_output_volume(const Value& channel, double volume);

Value volume_target(const Value& channel);
void begin_transition(const Value& channel);
void end_transition(const Value& channel);
// {:channel :url :volume :volume-target :looping? :paused? :generation :loaded? :playing?};
// :paused? and :playing? follow a pause or play from its start.
Value channel_snapshot(const Value& channel);
Value loaded_asset_id(const Value& channel);
bool playback_completed(const Value& channel);
// The song loaded when the output last told the music played to its end (nil: none since).
Value ended_asset_id(const Value& channel);
// The music's position in ms; 0 with nothing loaded or when the output cannot say (logged).
async::Future<std::int64_t> current_position_ms();
// Ready once the music's next file has been on its way kFetchingWordsAfter (now, or in a later
// change); a quick file never readies it. The wait lasts while `until` (the press it serves) is
// pending: once that settles, or can no longer, the wait is dropped with what waits on it.
async::Future<void> music_fetch_late(const async::Future<void>& until);

void set_on_completed(std::function<void()> callback);
void invoke_music_on_completed();

// True when the background service accepted the state; false on refusal or failure.
async::Future<bool> update_background_playback(const Value& channel, zorva::audio::BackgroundPlaybackState state);

// Resets each channel and disposes its output; a disposal failure fails the future.
async::Future<Value> dispose_all();

// True for an asset URL of the hosted asset storage (its two host names are build settings).
bool firebase_asset_url(const std::string& url);
// For such a URL, asks the output for the size and reports it to the download-byte counter.
async::Future<void> report_firebase_asset_size(std::shared_ptr<OutputChannel> output, std::string url);

}  // namespace zorva::app::audio::channels
