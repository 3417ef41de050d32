// One member's application for the tests that put two members at one table: the whole app, from
// start-up through its screens, in an offscreen window against the development backend whose
// origin is its first argument. A test process cannot hold two apps (the store, the streams and
// playback live once per process), so each member runs here, in a process of its own, and the test
// steers it line by line on standard input:
//
//   look                  what the window shows and what happened, as one EDN map
//   tap <text>            presses the text drawn on screen (the first such text)
//   type <field>|<text>   replaces the text of the text field of that key, hint or label
//   enter <field>         presses Enter in that field
//   taprow <text>|<label> presses the control labelled <label> (or the icon of that name) in the
//                         row of the text <text>: the one nearest to it on screen
//   toggle <label>        turns the switch in the row of the text <label>
//   choose <entry>        picks the entry of the popup menu that is open
//   say <text>            sends a provisional line of the member's on-device recognition over
//                         the session stream, as a listening run does
//   skip <ms>             moves the loop's clock forward (its timers fire), as a live link would
//   quit
//
// Each command is answered with one line starting "@@ " (the app's own log lines go to standard
// output too): "@@ ok", "@@ missing <what>", "@@ read-only <field>" (type and enter, while the
// field's form is busy), or the map of `look`.
//
// The loop runs on a fake clock that follows the monotonic clock from the second argument on (the
// test's start, in nanoseconds of CLOCK_MONOTONIC, which every process reads alike), so the times
// two members report are on one scale; `skip` moves it on by the given amount for good. Music
// and ambience play into scripted outputs that note each call with the loop's time; their fades
// take as long as the real ones, so that what waits for a fade shows in the times. With a third
// argument "sound" they play on the real output side instead (the mixer over the PulseAudio
// server PULSE_SERVER names), so that what the member hears can be recorded from its sink.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/action/playback.h"
#include "app/action/recording.h"
#include "app/api/audio/output_device.h"
#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_rest.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator.h"
#include "app/cache/catalog_bundle.h"
#include "app/data/config.h"
#include "app/data/config_defaults.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/styles/background_image.h"
#include "audio/audio_composition.h"
#include "audio/audio_input_permission.h"
#include "audio/audio_output_device.h"
#include "audio/fake_recorder.h"
#include "audio/mixer/mixer.h"
#include "audio/output/mixer_runtime.h"
#include "audio/platform/audio_platform_native.h"
#include "audio/platform/audio_topology_channel.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_output.h"
#include "core/edn.h"
#include "core/qtloop/qt_loop.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/pulse_audio_topology_source.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "shell/init.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/scripted_output.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"

namespace zorva::testing::member_app {
namespace {

using namespace literals;
using Clock = std::chrono::steady_clock;

// Listening that stops at once: the members here never speak.
class QuietListening final : public app::action::recording::ListeningActions {
 public:
  async::Future<Value> stop_listening_for_control() override { return ok(); }
  async::Future<Value> stop_listening() override { return ok(); }

 private:
  static async::Future<Value> ok() { return async::Future<Value>::ready(Value::map({{"success"_kw, true}})); }
};

// The real output side, as the host program builds it, over the server PULSE_SERVER names: the
// mixer on a PulseAudio stream, the device source and topology handler on a messenger of the loop.
class Sound {
 public:
  explicit Sound(async::QtLoop& loop)
      : client_(zorva::audio::pulse::PulseClient::create(loop, quiet())),
        mixer_(zorva::audio::mixer::Mixer::create(zorva::audio::pulse::PulseOutput::create(client_))),
        messenger_([&loop](std::function<void()> fn) { loop.post(std::move(fn)); }),
        handler_(messenger_, std::make_shared<host::PulseAudioTopologySource>(client_),
                 std::make_shared<host::NoLifecycle>(), std::make_shared<host::NoActivity>()) {
    zorva::audio::audioTopologyChannelSlot().install(
        std::make_shared<shell::MessengerAudioTopologyChannel>(messenger_));
    zorva::audio::mixerEngineSlot().install(mixer_);
    zorva::audio::audioCompositionSlot().install(
        std::make_shared<zorva::audio::AudioComposition>(zorva::audio::createAudioPlatformBundle));
    api::audio::output_device::install();
  }

 private:
  static zorva::audio::pulse::PulseClient::Options quiet() {
    zorva::audio::pulse::PulseClient::Options options;
    options.log = [](const std::string&) {};
    return options;
  }
  std::shared_ptr<zorva::audio::pulse::PulseClient> client_;
  std::shared_ptr<zorva::audio::mixer::Mixer> mixer_;
  platform::channel::Messenger messenger_;
  host::LinuxAudioTopologyHandler handler_;
};

class Member {
 public:
  Member(std::string origin, Clock::time_point origin_time, bool sound)
      : origin_time_(origin_time),
        loop_(async::QtLoop::Time::fake),
        start_(loop_.clock().now()),
        config_(api::config::Config::for_backend(origin)) {
    app::state::connection::init(app::state::db::default_conn_config());
    auto prefs = std::make_shared<platform::MemoryPreferences>();
    auto credentials = std::make_shared<platform::MemoryCredentialStore>();
    api::auth::firebase_rest::stores_slot().install({prefs, credentials});
    api::auth::firebase::install(prefs, credentials);
    app::state::preferences::store_slot().install(prefs);
    app::action::recording::listening_actions_slot().install(std::make_shared<QuietListening>());
    // The packaged catalog names its files at the development backend's default address; here
    // they are where the backend given is, as the fetched catalog names them.
    app::cache::catalog_bundle::text_asset_loader_slot().install([origin](const std::string& path) {
      std::string text = app::cache::catalog_bundle::load_packaged_text(path);
      const std::string packaged = api::config::defaults::kBackendBaseUrl;
      for (std::size_t at = 0; (at = text.find(packaged, at)) != std::string::npos; at += origin.size())
        text.replace(at, packaged.size(), origin);
      return text;
    });
    app::action::playback::install();
    if (sound) {
      sound_ = std::make_unique<Sound>(loop_);
    } else {
      app::audio::channels::output_factory_slot().install([this](const std::string& name) {
        auto out = std::make_shared<ScriptedOutput>();
        out->fade_lasts = app::audio::channels::kFadeDuration;
        outputs_.emplace_back(name, out);
        return std::shared_ptr<app::audio::channels::OutputChannel>(out);
      });
    }
    app::audio::channels::background_state_slot().install(
        [](std::string, zorva::audio::BackgroundPlaybackState) { return async::Future<bool>::ready(true); });
    shell::audio_startup_slot().install(shell::AudioStartup{
        [] {}, [] {}, [] { return async::Future<bool>::ready(true); }, app::audio::engine::ensure_ready,
        [] { return app::audio::playback::coordinator::resume_after_lifecycle().future(); }});
    // No microphone is asked for, but the session screen looks at the capture service.
    zorva::audio::permissionRecorderFactorySlot().install(
        [] { return std::make_shared<zorva::audio::fakes::FakeRecorder>(); });
    canvas_.resize(1280, 720);
    canvas_.show();
    shell::binding_slot().install(
        shell::Binding{[] {}, [this](ui::Element root) { canvas_.set_root(std::move(root)); }});
    started_ = shell::main();
    // The output is bound as at the host's start-up: no stored preference, so the default.
    if (sound_) (void)zorva::audio::output_device::applyPreferredOutputTarget();
    // When the current session and its mood changed, on the loop's clock.
    current_session_ = app::state::queries::subscribe_to_current_session_id();
    current_session_->add_watch("member-app"_kw, [this](const Value&, const Value&, const Value& now) {
      sessions_.push_back(Value::vector({now_ms(), now}));
    });
    mood_ = app::state::queries::subscribe_to_session_mood();
    mood_->add_watch("member-app"_kw, [this](const Value&, const Value&, const Value& now) {
      moods_.push_back(Value::vector({now_ms(), now}));
    });
    // And its song, and its setting of whether proposed locations are prompted.
    song_ = app::state::queries::subscribe_to_current_session_song();
    song_->add_watch("member-app"_kw, [this](const Value&, const Value&, const Value& now) {
      songs_.push_back(Value::vector({now_ms(), now.get("current-song-asset-id"_kw)}));
    });
    location_prompt_ = app::state::queries::subscribe_to_current_session_value(
        "session-settings/prompt-location-changes?"_kw, Value());
    location_prompt_->add_watch("member-app"_kw, [this](const Value&, const Value&, const Value& now) {
      location_prompts_.push_back(Value::vector({now_ms(), now}));
    });
  }

  // Runs until `quit`: Qt's events, the clock, the commands.
  int run() {
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QTimer tick;  // wakes the wait below so that the clock moves on while nothing arrives
    tick.start(4);
    while (!quit_) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      follow_clock();
      read_commands();
      record_music();
      note_music_loads();
    }
    return 0;
  }

 private:
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop_.clock().now() - start_).count();
  }

  // Each timer fires at its deadline, so that the times noted stay on one scale; but a member whose
  // loop did not turn for a while (its process stopped) wakes as a real loop does: the clock jumps,
  // and what fell due meanwhile fires once, late.
  void follow_clock() {
    const Clock::time_point real = Clock::now();
    const bool stood_still = real - std::exchange(followed_, real) >= kStoodStill;
    const auto due = start_ + std::chrono::duration_cast<async::Duration>(real - origin_time_) + skipped_;
    if (due <= loop_.clock().now()) return;
    if (stood_still) loop_.fake_clock().set(due);
    loop_.advance_to(due);
  }

  // As a live link lives through the time skipped: in steps no longer than the session stream's
  // ping interval, each followed by the answer to the ping it brought (for at most 5 s of real
  // time), so that the stream is not taken for silent.
  void skip(std::chrono::milliseconds total) {
    namespace session_sync = api::channels::session_sync;
    const std::chrono::milliseconds step = session_sync::kPingInterval;
    for (std::chrono::milliseconds done{0}; done < total; done += step) {
      skipped_ += std::min(step, total - done);
      follow_clock();
      const auto give_up = Clock::now() + std::chrono::seconds(5);
      while (session_sync::is_session_stream_authenticated() &&
             loop_.clock().now() - session_sync::cells().last_heard >= step && Clock::now() < give_up)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  void read_commands() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n == 0) quit_ = true;  // the test went away
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t at; (at = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, at);
      pending_.erase(0, at + 1);
      reply(edn::print(command(line)));
    }
  }

  static void reply(const std::string& text) {
    // One line: a newline inside a text would end the answer early.
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::printf("@@ %s\n", line.c_str());
    std::fflush(stdout);
  }

  // {:ok true :now <loop ms when it was done>} (with :address, the file address its store has for
  // an asset), {:missing <what>}, or the look.
  Value command(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    const Value done = Value::map({{"ok"_kw, true}, {"now"_kw, now_ms()}});
    if (verb == "look") return look();
    if (verb == "quit") {
      quit_ = true;
      return done;
    }
    if (verb == "skip") {
      skip(std::chrono::milliseconds(std::stoll(rest)));
      return Value::map({{"ok"_kw, true}, {"now"_kw, now_ms()}});
    }
    if (verb == "tap") return tap(rest) ? done : missing(rest);
    if (verb == "address")
      return done.assoc("address"_kw, app::state::queries::asset_summary(Value(rest)).get("url"_kw));
    const std::size_t gap = rest.find('|');
    if (verb == "taprow")
      return gap != std::string::npos && tap_in_row(rest.substr(0, gap), rest.substr(gap + 1)) ? done : missing(rest);
    if (verb == "toggle") return toggle(rest) ? done : missing(rest);
    if (verb == "choose") return choose(rest) ? done : missing(rest);
    if (verb == "say") {
      Value event = Value::map({{"event-type"_kw, "transcript-partial"_kw},
                                {"text"_kw, rest},
                                {"segment-id"_kw, "member-app-segment-" + std::to_string(++said_)},
                                {"final?"_kw, false}});
      (void)api::channels::asr_stream::submit_transcript_candidate(std::move(event));
      return done;
    }
    const std::string field = rest.substr(0, gap);
    QLineEdit* edit = field_named(field);
    if (edit == nullptr) return missing(field);
    // A field is read-only while its form is busy (a request of its own in flight): keys and Enter
    // would be lost there, so the test is told to come back.
    if (edit->isReadOnly()) return Value::map({{"read-only"_kw, field}});
    edit->setFocus();
    if (verb == "type") {
      const QString text = QString::fromStdString(gap == std::string::npos ? "" : rest.substr(gap + 1));
      edit->clear();
      QTest::keyClicks(edit, text);
      if (edit->text() != text) return Value::map({{"refused"_kw, field}, {"text"_kw, edit->text().toStdString()}});
    } else if (verb == "enter") {
      QTest::keyClick(edit, Qt::Key_Return);
    } else {
      return missing(verb);
    }
    return done;
  }
  static Value missing(const std::string& what) { return Value::map({{"missing"_kw, what}}); }

  ui::RenderNode* find(const std::function<bool(const ui::RenderNode&)>& match) {
    return ui::testing::UiHarness::find_in(canvas_.surface().root_node(), match);
  }

  QLineEdit* field_named(const std::string& name) {
    ui::RenderNode* n = find([&](const ui::RenderNode& x) {
      const ui::Element& e = x.element();
      return ui::text_field_widget(x) != nullptr &&
             (e.key() == Value::keyword(name) || e.prop("hint"_kw) == Value(name) || e.prop("label"_kw) == Value(name));
    });
    return n ? ui::text_field_widget(*n) : nullptr;
  }

  // Presses the first element labelled `text` that can be pressed (a tab, a button), else the
  // first text drawn so, else the first icon of that name (the transport's "pause").
  bool tap(const std::string& text) {
    // A press lands on what the screen shows: a frame still to come is drawn first.
    if (canvas_.surface().frame_scheduled()) canvas_.surface().draw_frame();
    ui::RenderNode* n = find([&](const ui::RenderNode& x) {
      return x.element().kind_name() == "semantics"_kw && x.element().prop("label"_kw) == Value(text) &&
             x.element().prop("on-tap"_kw).truthy();
    });
    if (n == nullptr)
      n = find([&](const ui::RenderNode& x) {
        return x.element().kind_name() == "text"_kw && x.element().prop("text"_kw) == Value(text);
      });
    if (n == nullptr) n = find([&](const ui::RenderNode& x) { return x.element().prop("icon"_kw) == Value(text); });
    if (n == nullptr) return false;
    const QPointF p = ui::testing::UiHarness::rect(n).center();
    if (!takes_tap_at(p)) return false;
    press(p);
    return true;
  }

  static void collect_all(ui::RenderNode* node, const std::function<bool(const ui::RenderNode&)>& match,
                          std::vector<ui::RenderNode*>& out) {
    if (node == nullptr) return;
    if (match(*node)) out.push_back(node);
    for (std::size_t i = 0; i < node->child_count(); ++i) collect_all(&node->child(i), match, out);
  }
  ui::RenderNode* text_node(const std::string& text) {
    return find([&](const ui::RenderNode& x) {
      return x.element().kind_name() == "text"_kw && x.element().prop("text"_kw) == Value(text);
    });
  }
  // Of the nodes that `match` and take a press where they are drawn, the one nearest in height to
  // the first text `near` (a control in that text's row).
  ui::RenderNode* nearest(const std::string& near, const std::function<bool(const ui::RenderNode&)>& match) {
    if (canvas_.surface().frame_scheduled()) canvas_.surface().draw_frame();
    const ui::RenderNode* anchor = text_node(near);
    if (anchor == nullptr) return nullptr;
    const double y = ui::testing::UiHarness::rect(anchor).center().y();
    std::vector<ui::RenderNode*> all;
    collect_all(canvas_.surface().root_node(), match, all);
    ui::RenderNode* best = nullptr;
    double best_gap = 0;
    for (ui::RenderNode* n : all) {
      const QPointF c = ui::testing::UiHarness::rect(n).center();
      const double gap = std::abs(c.y() - y);
      if (takes_tap_at(c) && (best == nullptr || gap < best_gap)) best = n, best_gap = gap;
    }
    return best;
  }
  // The window shows what it has drawn before the press lands, as a screen does long before a hand
  // gets there: a frame drawn in this turn of the loop (the transport let go once a change ended)
  // would otherwise not be shown yet, and a press under the resting pointer on what it put there
  // goes nowhere.
  void press(QPointF p) {
    canvas_.repaint();
    for (auto [type, held] : {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                              std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
      QMouseEvent e(type, p, canvas_.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(&canvas_, &e);
    }
  }
  bool tap_in_row(const std::string& near, const std::string& label) {
    ui::RenderNode* n = nearest(near, [&](const ui::RenderNode& x) {
      return (x.element().kind_name() == "semantics"_kw && x.element().prop("label"_kw) == Value(label)) ||
             x.element().prop("icon"_kw) == Value(label);
    });
    if (n == nullptr) return false;
    press(ui::testing::UiHarness::rect(n).center());
    return true;
  }
  bool toggle(const std::string& label) {
    ui::RenderNode* n = nearest(label, [](const ui::RenderNode& x) { return x.element().kind_name() == "switch"_kw; });
    if (n == nullptr) return false;
    press(ui::testing::UiHarness::rect(n).center());
    return true;
  }
  static bool choose(const std::string& entry) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (menu == nullptr || !menu->isVisible()) continue;
      for (QAction* a : menu->actions()) {
        if (a->text().replace("&&", "&").toStdString() != entry || !a->isEnabled()) continue;
        a->trigger();
        menu->close();
        return true;
      }
    }
    return false;
  }

  // Whether something at `p` takes a press: a text can be in the tree where nothing is shown yet (a
  // tab's content before the frame that shows it), and a press there would do nothing.
  bool takes_tap_at(QPointF p) {
    for (ui::RenderNode* hit : canvas_.surface().hit_test(p)) {
      const auto* in = dynamic_cast<const ui::InputNode*>(hit);
      // A tooltip's own tap only says why the control under it refuses the press (a transport
      // blocked while the music changes): nothing there takes it yet.
      const bool tip = hit->parent() != nullptr && hit->parent()->element().kind_name() == "tooltip"_kw;
      if (in != nullptr && in->takes_tap() && !tip) return true;
    }
    return false;
  }

  // Every call an output received, with the loop's time when it was first seen here.
  void record_music() {
    for (auto& [name, out] : outputs_) {
      std::size_t& seen = seen_calls_[out.get()];
      for (; seen < out->calls.size(); ++seen) calls_.push_back(Value::vector({now_ms(), name, out->calls[seen]}));
    }
  }

  // When the music channel came to hold another song (its copy fetched and its change begun), and
  // from which address.
  void note_music_loads() {
    const Value loaded = app::audio::channels::loaded_asset_id("music"_kw);
    if (music_loads_.empty() || music_loads_.back().nth(1) != loaded) {
      music_loads_.push_back(Value::vector({now_ms(), loaded}));
      music_load_urls_.push_back(app::audio::channels::channel_state("music"_kw).url);
    }
  }

  // [the text of its row, on?, enabled?] of each switch drawn.
  Value switches() {
    std::vector<ui::RenderNode*> all;
    collect_all(
        canvas_.surface().root_node(), [](const ui::RenderNode& x) { return x.element().kind_name() == "switch"_kw; },
        all);
    std::vector<ui::RenderNode*> texts;
    collect_all(
        canvas_.surface().root_node(),
        [](const ui::RenderNode& x) {
          return x.element().kind_name() == "text"_kw && x.element().prop("text"_kw).is_string();
        },
        texts);
    VectorBuilder out;
    for (ui::RenderNode* sw : all) {
      const QRectF r = ui::testing::UiHarness::rect(sw);
      Value label;
      double best = 0;
      for (ui::RenderNode* t : texts) {
        const QRectF tr = ui::testing::UiHarness::rect(t);
        const double gap = std::abs(tr.center().y() - r.center().y());
        if (tr.right() <= r.left() && gap < r.height() && (label.is_nil() || gap < best))
          label = t->element().prop("text"_kw), best = gap;
      }
      out.conj(Value::vector({label, sw->element().flag("value"_kw), !sw->element().prop("on-changed"_kw).is_nil()}));
    }
    return std::move(out).build();
  }

  // The labels of the controls that can be pressed now.
  Value pressable() {
    std::vector<ui::RenderNode*> all;
    collect_all(
        canvas_.surface().root_node(),
        [](const ui::RenderNode& x) {
          const ui::Element& e = x.element();
          return e.kind_name() == "semantics"_kw && e.prop("label"_kw).is_string() && e.prop("on-tap"_kw).truthy() &&
                 e.prop("enabled"_kw) != Value(false);
        },
        all);
    VectorBuilder out;
    for (ui::RenderNode* n : all) out.conj(n->element().prop("label"_kw));
    return std::move(out).build();
  }

  Value look() {
    VectorBuilder texts;
    collect(canvas_.surface().root_node(), texts);
    namespace q = app::state::queries;
    return Value::map(
        {{"now"_kw, now_ms()},
         {"started?"_kw, started_.is_ready()},
         {"session-id"_kw, q::current_session_id()},
         {"ui"_kw,
          Value::map({{"moving"_kw, q::ui_value("ui/moving"_kw, Value())},
                      {"loading-action"_kw, q::ui_value("ui/loading-action"_kw, Value())},
                      {"pending-join-request"_kw, q::ui_value("ui/pending-join-request"_kw, Value())},
                      {"api-error"_kw, q::ui_value("ui/api-error-message"_kw, Value())},
                      {"inbox"_kw, static_cast<std::int64_t>(api::channels::session_sync::cells().inbox.size())},
                      {"draining"_kw, api::channels::session_sync::cells().draining_inbox}})},
         {"texts"_kw, std::move(texts).build()},
         {"switches"_kw, switches()},
         {"pressable"_kw, pressable()},
         {"live-lines"_kw, app::state::queries::remote_live_transcripts()},

         {"sessions"_kw, vector_of(sessions_)},
         {"moods"_kw, vector_of(moods_)},
         {"songs"_kw, vector_of(songs_)},
         {"location-prompts"_kw, vector_of(location_prompts_)},
         {"calls"_kw, vector_of(calls_)},
         {"music-loads"_kw, vector_of(music_loads_)},
         {"music-load-urls"_kw, vector_of(music_load_urls_)}});
  }

  static Value vector_of(const std::vector<Value>& items) {
    VectorBuilder out;
    for (const Value& x : items) out.conj(x);
    return std::move(out).build();
  }

  // The texts drawn, in tree order.
  static void collect(ui::RenderNode* node, VectorBuilder& texts) {
    if (node == nullptr) return;
    const ui::Element& e = node->element();
    if (e.kind_name() == "text"_kw && e.prop("text"_kw).is_string()) texts.conj(e.prop("text"_kw));
    // A paragraph of spans (the transcript's lines) as the one text it draws.
    if (e.kind_name() == "text"_kw && e.prop("spans"_kw).is_sequential()) {
      std::string drawn;
      for (const Value& span : e.prop("spans"_kw).items())
        if (span.get("text"_kw).is_string()) drawn += span.get("text"_kw).as_string();
      texts.conj(drawn);
    }
    for (std::size_t i = 0; i < node->child_count(); ++i) collect(&node->child(i), texts);
  }

  Clock::time_point origin_time_;
  async::QtLoop loop_;
  async::TimePoint start_;
  async::Duration skipped_{0};
  // When the loop last followed the clock; it turns every few milliseconds while the process runs.
  static constexpr std::chrono::seconds kStoodStill{2};
  Clock::time_point followed_ = Clock::now();
  api::config::ScopedConfig config_;
  ui::Canvas canvas_;
  // Pictures count as loaded at once: no image cache is installed here, and a preload that never
  // ends would hold back each choice of a mood or location for its time-out.
  SlotScope<app::styles::background_image::PreloadImage> images_{
      app::styles::background_image::preload_image_slot(),
      [](std::string, std::string) { return async::Future<bool>::ready(true); }};
  std::vector<std::pair<std::string, std::shared_ptr<ScriptedOutput>>> outputs_;
  std::map<const ScriptedOutput*, std::size_t> seen_calls_;
  std::vector<Value> calls_;
  Ref<app::state::Cell> current_session_;
  std::vector<Value> sessions_;  // [loop ms, current session id] at each change
  Ref<app::state::Cell> mood_;
  std::vector<Value> moods_;  // [loop ms, the session's mood] at each change
  Ref<app::state::Cell> song_;
  std::vector<Value> songs_;  // [loop ms, the current song's asset id]
  Ref<app::state::Cell> location_prompt_;
  std::vector<Value> location_prompts_;  // [loop ms, :session-settings/prompt-location-changes?]
  std::vector<Value> music_loads_;       // [loop ms, the music channel's asset id]
  std::vector<Value> music_load_urls_;   // the address of each of those
  std::unique_ptr<Sound> sound_;
  async::Future<void> started_;
  std::string pending_;
  int said_ = 0;
  bool quit_ = false;
};

}  // namespace
}  // namespace zorva::testing::member_app

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <backend origin> <test start, monotonic ns> [sound]\n", argv[0]);
    return 2;
  }
  zorva::ui::testing::offscreen_app();
  const auto origin_time = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(argv[2])));
  zorva::testing::member_app::Member member(argv[1], origin_time, argc > 3 && std::string(argv[3]) == "sound");
  return member.run();
}
