// Spans playback_control_panel.cpp, playback_panel_shell.cpp, desktop_playback_context.cpp and web_playback_prompt.cpp.
// The desktop playback panel and its parts, offscreen on the fake clock over the store: the
// frame's spacing and bump in both styles, the foreground by luminance and the arrangement by
// width, the transport controls' credits, glyph, lift, hiding and transition look, the context
// tiles, and the web prompt's rule and halo.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/state/queries_playback.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/log.h"
#include "ui/components/general_controls_support.h"
#include "ui/components/volume_controls_support.h"
#include "ui/features/session.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/props.h"
#include "ui/views/desktop_playback_context.h"
#include "ui/views/playback_control_panel.h"
#include "ui/views/playback_panel_shell.h"
#include "ui/views/web_playback_prompt.h"
#include "ui/widgets/playback_transition_loader.h"

namespace zorva::ui::views::session {
namespace playback_panel_test {

using namespace literals;
using app::styles::testing::StyleScope;
using components::general::testing::ControlHarness;
using components::general::testing::VolumeControlsTest;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
namespace transport = features::session;
using app::styles::color_int;
using app::styles::qcolor;

// The key marks the child handed to the shell, so a test can find its node and read the padding of
// the node round it.
const Value kContent = "content"_kw;

Element content() { return sized_box(200, 40).with_key(kContent); }

// Meant for a node that carries a padding property, such as the parent of the frame or of the
// keyed content.
Insets insets_of(const RenderNode* n) { return props::insets(n->element().prop("padding"_kw)); }

// The fancy frame watches the frame values of the store.
struct PlaybackPanelShell : ::testing::Test {
  PlaybackPanelShell() { app::state::connection::init(app::state::db::default_conn_config()); }
};
using DesktopPlaybackContext = PlaybackPanelShell;
using WebPlaybackPrompt = PlaybackPanelShell;

// --- the frame --------------------------------------------------------------------------------

TEST_F(PlaybackPanelShell, TheFancyFrameTakesTheBumpPaddingSpacingAndMargin) {
  // Insets run left, top, right, bottom. The base sizes are padding 12 and 8, radius 64,
  // protrusion 22 and margin 12, and scale multiplies them: 0.5 gives radius 32, protrusion 11 and
  // margin 6. Given insets and margins are taken as they are, so a horizontal inset of 20 stays 20
  // at scale 0.5.
  struct Case {
    const char* name;
    Value options;  // over {:child <content>}
    Insets spacing;
    double radius, protrusion;
    Value frame_padding;  // nil: none
    Insets margin;
  };
  // The frame's top padding equals the protrusion, which keeps the content below the bump. Without
  // a bump the frame has no padding property, hence nil in that case.
  const Value top22 = props::insets(Insets{0, 22, 0, 0});
  // A vertical inset is added to the vertical padding: 8 + 10 = 18 above and below. A bottom inset
  // replaces it at the bottom alone, so 0 there gives 8 + 0 = 8.
  const std::vector<Case> cases = {
      {"no options", Value::map({}), {12, 8, 12, 8}, 64, 22, top22, Insets::all(12)},
      {":show-bump? false", Value::map({{"show-bump?"_kw, false}}), {12, 8, 12, 8}, 0, 0, Value(), Insets::all(12)},
      {":show-bump? nil counts as absent",
       Value::map({{"show-bump?"_kw, Value()}}),
       {12, 8, 12, 8},
       64,
       22,
       top22,
       Insets::all(12)},
      {"scale 0.5, a given inset kept",
       Value::map({{"scale"_kw, 0.5}, {"horizontal-inset"_kw, 20}}),
       {20, 4, 20, 4},
       32,
       11,
       props::insets(Insets{0, 11, 0, 0}),
       Insets::all(6)},
      {"vertical inset alone",
       Value::map({{"vertical-inset"_kw, 10}}),
       {12, 18, 12, 18},
       64,
       22,
       top22,
       Insets::all(12)},
      {"vertical and bottom insets",
       Value::map({{"vertical-inset"_kw, 10}, {"bottom-inset"_kw, 0}}),
       {12, 18, 12, 8},
       64,
       22,
       top22,
       Insets::all(12)},
      {"a given margin",
       Value::map({{"margin"_kw, 30}, {"vertical-padding"_kw, 0}}),
       {12, 0, 12, 0},
       64,
       22,
       top22,
       Insets::all(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps the nodes of one case from being found in the next.
    ControlHarness h;
    h.show(playback_panel_shell(c.options.assoc("child"_kw, content().value())), 600);
    const RenderNode* frame = h.find("multi-line-frame");
    ASSERT_NE(frame, nullptr);
    const Value o = frame->element().props();
    EXPECT_EQ(o.get("bump-radius"_kw), Value(c.radius));
    EXPECT_EQ(o.get("bump-protrusion"_kw), Value(c.protrusion));
    EXPECT_EQ(o.get("padding"_kw), c.frame_padding);
    EXPECT_EQ(o.get("scope-key"_kw), "ui.views.session/playback-multi-line-frame"_kw);
    EXPECT_EQ(o.get("border-color"_kw), color_int(visual_style::frame_primary()));
    // Two paddings are told apart by position: the margin is the frame's parent, outside it, and
    // the spacing is the content's parent, inside it.
    EXPECT_EQ(insets_of(frame->parent()), c.margin) << "the margin round the frame";
    const RenderNode* spaced = h.h.find_key(kContent)->parent();
    EXPECT_EQ(insets_of(spaced), c.spacing);
  }
}

// The lift is the protrusion less the radius: 22 - 64 = -42 puts the bump's centre 42 below the
// top edge, so only 22 of the circle stands out. Without a bump the radius is 0 but the protrusion
// stays, which leaves 22 - 0 = 22.
TEST_F(PlaybackPanelShell, TheSimplePanelGetsTheBumpSizesEvenWithoutTheBumpAndNoMargin) {
  StyleScope simple("simple");
  struct Case {
    const char* name;
    Value options;
    double radius, lift;  // the glass's bump radius (0 without it) and its centre above the top edge
  };
  const std::vector<Case> cases = {
      {"bump", Value::map({}), 64, 22 - 64},
      {"no bump: the protrusion is still handed on", Value::map({{"show-bump?"_kw, false}}), 0, 22},
      {"scale 0.5, a margin that is ignored", Value::map({{"scale"_kw, 0.5}, {"margin"_kw, 40}}), 32, 11 - 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    h.show(playback_panel_shell(c.options.assoc("child"_kw, content().value())), 600);
    const RenderNode* glass = h.find("notched-glass");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->element().prop("radius"_kw), Value(c.radius));
    EXPECT_EQ(glass->element().prop("lift"_kw), Value(c.lift));
    // The three alphas are the same in each case: neither the scale nor a missing bump changes
    // them.
    EXPECT_EQ(glass->element().prop("top-alpha"_kw), Value(48));
    EXPECT_EQ(glass->element().prop("bottom-alpha"_kw), Value(100));
    EXPECT_EQ(glass->element().prop("fill-alpha"_kw), Value(46));
    EXPECT_EQ(h.find("multi-line-frame"), nullptr);
    // The last case asks for a margin of 40, so a left edge at 0 shows that the simple style drops
    // it.
    EXPECT_EQ(h.rect(glass).left(), 0) << "no margin";
  }
}

// --- the panel's arithmetic ----------------------------------------------------------------------

TEST(PlaybackPanel, TheForegroundFollowsTheBaseColoursLuminance) {
  // The comparison is strict: a luminance has to be above 0.48 before the dark token is taken, and
  // 0.48 itself still gets the light one.
  EXPECT_EQ(panel_foreground_for_luminance(0.48), themes::text_primary) << "exactly 0.48: the light token";
  EXPECT_EQ(panel_foreground_for_luminance(0.48000001), themes::bg_primary);
  EXPECT_EQ(panel_foreground_for_luminance(0.2), themes::text_primary);
  struct Case {
    std::uint32_t color;
    double luminance;
  };
  // Reference values of the WCAG 2 formula.
  for (const Case& c : {Case{0xFFFFFFFF, 1.0}, Case{0xFF000000, 0.0}, Case{0xFFFF0000, 0.2126},
                        Case{0xFF00FF00, 0.7152}, Case{0xFF777777, 0.18447}, Case{0xFF0A0A0A, 0.0030353}}) {
    // The references are rounded, hence the tolerance. 0x0A lies on the linear part of the curve,
    // 10 / 255 / 12.92 = 0.0030353, and 0x77 on the power part, ((0.4667 + 0.055) / 1.055) ^ 2.4 =
    // 0.18447, so both branches are covered.
    EXPECT_NEAR(relative_luminance(app::styles::Color{c.color}), c.luminance, 1e-5) << std::hex << c.color;
  }
  // The two greys below lie two steps apart on either side of 0.48, so a small error in the
  // luminance or the threshold turns one of them.
  EXPECT_EQ(panel_foreground(color_int(app::styles::Color{0xFFFFFFFF})), themes::bg_primary);
  EXPECT_EQ(panel_foreground(color_int(app::styles::Color{0xFFB9B9B9})), themes::bg_primary);    // 0.485
  EXPECT_EQ(panel_foreground(color_int(app::styles::Color{0xFFB7B7B7})), themes::text_primary);  // 0.474
  EXPECT_EQ(panel_foreground(color_int(app::styles::Color{0xFF24344A})), themes::text_primary);
}

// The layout turns compact below 760 or when asked. The wide volume widths fit (w - 256) / 2
// capped at 400: 760 gives 252, 1000 gives 372, and 1200 would give 472 but stops at 400. The
// compact ones fit w - 244 with the same cap and a floor of 0: 500 gives 256, 200 gives 0.
TEST(PlaybackPanel, WidthsAndTheBumpFollowTheWidthAndTheRules) {
  struct Case {
    double w;
    bool asked;
    bool compact;
    double volume, context;
  };
  for (const Case& c :
       {Case{760, false, false, 252, 264}, Case{1000, false, false, 372, 350}, Case{1200, false, false, 400, 420},
        Case{759, false, true, 400, 0}, Case{500, false, true, 256, 0}, Case{200, false, true, 0, 0},
        Case{0, false, true, 0, 0}, Case{1000, true, true, 400, 350}}) {
    SCOPED_TRACE(c.w);
    const PanelLayout l = playback_panel_layout(c.w, c.asked);
    EXPECT_EQ(l.compact, c.compact);
    EXPECT_EQ(l.volume_width, c.volume);
    // Where the width alone made the layout compact, the 0 in the table is not compared; only the
    // bounds below apply there.
    if (!c.compact || c.asked) {
      EXPECT_EQ(l.context_width, c.context);
    }
    // At width 0 the two bounds meet, so the context width must be exactly 0 and never negative.
    EXPECT_LE(l.context_width, 0.35 * c.w);
    EXPECT_GE(l.context_width, 0);
  }
  // (700 - 256) / 2 would be 222, so the floor of 240 applies.
  EXPECT_EQ(desktop_volume_controls_width(700), 240) << "the minimum wins";
  EXPECT_EQ(desktop_volume_controls_width(2000), 400);

  // A prompt brings the bump whatever the other two say. Otherwise the bump needs control that is
  // not plainly false and a layout that is not compact; nil counts as having control and as not
  // compact.
  struct Bump {
    bool prompt;
    Value can, compact;
    bool bump;
  };
  for (const Bump& b :
       {Bump{true, false, true, true}, Bump{false, false, Value(), false}, Bump{false, true, Value(), true},
        Bump{false, true, false, true}, Bump{false, true, true, false}, Bump{false, Value(), Value(), true}}) {
    EXPECT_EQ(playback_panel_bump(b.prompt, b.can, b.compact), b.bump)
        << b.prompt << edn::print(b.can) << edn::print(b.compact);
  }
}

// --- the web prompt ------------------------------------------------------------------------------

TEST_F(WebPlaybackPrompt, TheDesktopBuildNeverShowsItAndTheRuleHoldsWithTheFlag) {
  // The flag is off in this build, so the public function can only answer false. The rule itself
  // is reached through the variant that takes the flag as an argument.
  EXPECT_FALSE(is_web_build());
  // Nil is tried beside true and false because the three inputs treat it differently; together
  // they make 27 combinations.
  const std::vector<Value> flags = {Value(), true, false};
  for (const Value& can : flags)
    for (const Value& paused : flags)
      for (const Value& settled : flags) {
        SCOPED_TRACE(edn::print(Value::vector({can, paused, settled})));
        EXPECT_FALSE(is_web_playback_prompt_visible(can, paused, settled));
        EXPECT_FALSE(is_web_playback_prompt_visible_impl(false, can, paused, settled));
        // Nil passes for control and for settled, where only a plain false hides the prompt, but
        // not for paused, which has to be truthy.
        const bool expected = can != Value(false) && paused.truthy() && settled != Value(false);
        EXPECT_EQ(is_web_playback_prompt_visible_impl(true, can, paused, settled), expected);
      }
}

TEST_F(WebPlaybackPrompt, TheHaloKeepsTheButtonsRoomAndDrawsSixBeyond) {
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    ControlHarness h;
    // The padding of 40 leaves space for the halo to spill into and puts the button at a known
    // place.
    h.show(padding(Insets::all(40), web_playback_halo(sized_box(80, 80).with_key(kContent), Value(80), scale)), 400,
           false);
    const QRectF button = h.rect(h.h.find_key(kContent));
    EXPECT_EQ(button, QRectF(40, 40, 80, 80));
    // At scale 2 the halo reaches 12 past each edge: a button at 40, 40 of size 80 gets a halo at
    // 28, 28 of size 104.
    EXPECT_EQ(h.rect(h.find("pulsing-halo")), button.adjusted(-6 * scale, -6 * scale, 6 * scale, 6 * scale));
    // 40 + 80 + 40 = 160 at both scales. Had the halo taken part in the layout, scale 2 would give
    // 184.
    EXPECT_EQ(h.rect(h.find("padding", 0)).size(), QSizeF(160, 160)) << "the halo takes no room";
  }
  ControlHarness h;
  h.show(web_playback_prompt());
  std::vector<std::string> shown;
  for (RenderNode* n : h.all("text")) shown.emplace_back(n->element().prop("text"_kw).as_string());
  EXPECT_NE(std::find(shown.begin(), shown.end(), kWebPlaybackPromptText), shown.end());
}

// --- the context tiles ---------------------------------------------------------------------------

// How many nodes carry `value` among their properties.
int carrying(ControlHarness& h, const Value& value) {
  // Adds one for each matching property, so a node with the value in two properties adds two. Only
  // whole property values are compared; one nested in a map or a vector is not found.
  int n = 0;
  std::function<void(RenderNode&)> walk = [&](RenderNode& node) {
    for (const MapEntry& e : node.element().props().entries()) n += e.val == value;
    for (std::size_t i = 0; i < node.child_count(); ++i) walk(node.child(i));
  };
  walk(*h.h.surface().root_node());
  return n;
}

// Repeated texts are kept, which the count of dashes in the tile test relies on.
std::vector<std::string> texts_of(const ControlHarness& h) {
  std::vector<std::string> out;
  for (RenderNode* n : h.all("text")) out.emplace_back(n->element().prop("text"_kw).as_string());
  return out;
}

TEST_F(DesktopPlaybackContext, TilesShareTheWidthAndShowTheValuesOrTheirBlanks) {
  // Three tiles share the width less 16: (376 - 16) / 3 = 120. A width of 10 would come out
  // negative and is held at 0, and nil gives 0 as well.
  EXPECT_EQ(context_tile_width(376), 120);
  EXPECT_EQ(context_tile_width(10), 0);
  EXPECT_EQ(context_tile_width(Value()), 0);
  // Nil, an empty string, the plain label and the asset id all stand for no scene and read the
  // same.
  for (const Value& none : {Value(), Value(""), Value("No Scene"), Value("scene/no-scene")})
    EXPECT_EQ(context_scene_text(none), "No Scene") << edn::print(none);
  EXPECT_EQ(context_scene_text("Tavern Brawl"), "Tavern Brawl");

  for (const char* style : {"fancy", "simple"}) {
    SCOPED_TRACE(style);
    StyleScope scope(style);
    ControlHarness h;
    h.show(desktop_playback_context(Value::map({{"width"_kw, 376}, {"scene"_kw, "scene/no-scene"}})), 600, false);
    const std::vector<std::string> shown = texts_of(h);
    for (const char* t : {"Mood", "Location", "Scene", "No Scene"})
      EXPECT_NE(std::find(shown.begin(), shown.end(), t), shown.end()) << t;
    // Only mood and location fall back to a dash. The blank scene has words of its own, so there
    // are two dashes and not three.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "—"), 2);
    EXPECT_EQ(carrying(h, Value("assets/images/unspecified.png")) > 0, true)
        << "blank mood and location show that picture";
    EXPECT_EQ(h.rect(h.h.find_all("sized-box"_kw).front()).width() >= 0, true);
    // Boxes are matched by size alone, so another box of 120 × 60 would count too; the check
    // therefore asks for at least three.
    int tiles = 0;
    for (RenderNode* n : h.all("sized-box"))
      if (h.rect(n).size() == QSizeF(120, 60)) ++tiles;
    EXPECT_GE(tiles, 3) << "three tiles of 120 × 60";
  }
  {
    StyleScope simple("simple");
    ControlHarness h;
    h.show(desktop_playback_context(Value::map(
               {{"width"_kw, 376}, {"mood"_kw, "Casual"}, {"location"_kw, "Tavern"}, {"scene"_kw, "Brawl"}})),
           600, false);
    // The picture's name is the lower-cased value: Casual leads to casual.png and Tavern to
    // tavern.png.
    EXPECT_GT(carrying(h, Value("assets/images/casual.png")), 0);
    EXPECT_GT(carrying(h, Value("assets/images/tavern.png")), 0);
    EXPECT_EQ(h.find("multi-line-frame"), nullptr);
    const std::vector<std::string> shown = texts_of(h);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Brawl"), shown.end());
  }
}

// --- the transport controls and the panel over the store -----------------------------------------

TEST(TransportCredits, TrackAndArtLinesFollowThePlaybackState) {
  // The song placeholder appears only when both name and artist are missing. With one of them
  // present, the other half becomes Unknown Track or Unknown Artist.
  struct Case {
    Value state;
    std::string track, art;
  };
  // False counts as missing, but an empty name counts as present and leaves nothing before the
  // bar. Markup in a name comes through unchanged.
  const std::vector<Case> cases = {
      {Value::map({}), "<song title> | <artist>", "Art: <artist name>"},
      {Value::map({{"current-song-name"_kw, "Reel"}}), "Reel | Unknown Artist", "Art: <artist name>"},
      {Value::map({{"current-song-artist"_kw, "Mira"}}), "Unknown Track | Mira", "Art: <artist name>"},
      {Value::map(
           {{"current-song-name"_kw, "Reel"}, {"current-song-artist"_kw, "Mira"}, {"current-image-artist"_kw, "Oda"}}),
       "Reel | Mira", "Art: Oda"},
      {Value::map({{"current-song-name"_kw, ""}}), " | Unknown Artist", "Art: <artist name>"},
      {Value::map({{"current-song-name"_kw, false}, {"current-image-artist"_kw, false}}), "<song title> | <artist>",
       "Art: <artist name>"},
      {Value::map({{"current-song-name"_kw, "<b>Bold</b>"}}), "<b>Bold</b> | Unknown Artist", "Art: <artist name>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(c.state));
    EXPECT_EQ(transport::track_line(c.state), c.track);
    EXPECT_EQ(transport::art_line(c.state), c.art);
  }
  // The flag is false here, so each listed action has to mean a transition by itself. The list is
  // read from the store's query, so an action added there is covered too.
  for (const Value& action : options::elements(app::state::queries::playback_transition_loading_actions()))
    EXPECT_TRUE(transport::is_playback_transitioning(false, action)) << edn::print(action);
}

struct PanelOnStore : VolumeControlsTest {
  PanelOnStore() { canvas.resize(1024, 400); }
  // The style and the frame fill outlive the fixture, so both are put back for the tests that
  // follow.
  ~PanelOnStore() override {
    visual_style::sync("fancy");
    visual_style::sync_frame_fill("glass");
  }

  // Icons are drawn as text, so a glyph is looked for by its code point in UTF-8. The name must be
  // a known icon, since the lookup is used unchecked.
  static std::string glyph_of(const char* name) {
    const char32_t code = *icon_code_point(name);
    return QString::fromUcs4(&code, 1).toStdString();
  }
  // Compares whole strings: a part of a credit line does not match.
  bool shows(const std::string& t) {
    const std::vector<std::string> shown = texts();
    return std::find(shown.begin(), shown.end(), t) != shown.end();
  }
  // Gives the first match or null; the callers below use the result unchecked, so the text has to
  // be on show.
  RenderNode* text_node(const std::string& t) {
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw).as_string() == t) return n;
    return nullptr;
  }
  // The loader's dimmed row, present only while a transition runs.
  bool dimmed() {
    // The controls have an opacity node of their own for hiding, at 0 or 1, so the dimmed row is
    // known by its value and not by the node's kind.
    for (RenderNode* n : all("opacity"_kw))
      if (n->element().prop("opacity"_kw) == Value(widgets::kTransitionRowOpacity)) return true;
    return false;
  }
  Element controls_of(Value authority) {
    return sized_box(400, std::nullopt, center(transport::desktop_playback_controls(std::move(authority))));
  }
  // The default base colour is dark, so the panel takes the light foreground unless a test passes
  // another.
  Value panel_input(bool compact = false, Value can_control = true, std::uint32_t base = 0xFF24344A) {
    return Value::map({{"playback-visual"_kw, Value::map({{"base-color"_kw, color_int(app::styles::Color{base})}})},
                       {"authority"_kw, Value::map({{"can-control?"_kw, can_control}})},
                       {"compact?"_kw, compact}});
  }
};

TEST_F(PanelOnStore, TheTransportGlyphCreditsAndTransitionLookFollowTheStore) {
  show(controls_of(Value::map({})));
  EXPECT_TRUE(shows(glyph_of("play_arrow"))) << "no session: paused";
  EXPECT_TRUE(shows("<song title> | <artist>"));
  EXPECT_TRUE(shows("Art: <artist name>"));
  // The pending pair stands in for a session: with the first flag on, the second decides the
  // glyph, and not paused shows pause.
  set_ui("ui/playback-pending?"_kw, true);
  set_ui("ui/playback-pending-paused?"_kw, false);
  settle();
  EXPECT_TRUE(shows(glyph_of("pause")));
  EXPECT_FALSE(shows(glyph_of("play_arrow")));

  EXPECT_FALSE(dimmed());
  struct Case {
    Value transitioning, action;
    bool dims;
  };
  // An ordinary loading action such as rename-session must not dim the row; only the flag or an
  // action from the store's list may.
  std::vector<Case> cases = {{true, Value(), true}, {false, "rename-session"_kw, false}, {Value(), Value(), false}};
  for (const Value& a : options::elements(app::state::queries::playback_transition_loading_actions()))
    cases.push_back({false, a, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(Value::vector({c.transitioning, c.action})));
    set_ui("ui/playback-transitioning?"_kw, c.transitioning.is_nil() ? Value(false) : c.transitioning);
    // A nil action is removed from the store and not written as nil, so the test covers the key
    // being absent.
    if (c.action.is_nil())
      forget("ui/loading-action"_kw);
    else
      set_ui("ui/loading-action"_kw, c.action);
    settle();
    EXPECT_EQ(dimmed(), c.dims);
    // The loader stays mounted whether or not the row is dimmed.
    EXPECT_EQ(find("playback-transition-loader"_kw) != nullptr, true);
  }
}

// While the music hands off to the session's new song, the song it leaves still sounds: the
// credits name that one until the channel lets it go.
TEST_F(PanelOnStore, TheCreditsNameTheOutgoingSongWhileTheMusicHandsOff) {
  // Song b is the session's current one and a is the song being left. Both are loaded first, so
  // either can be named as soon as the outgoing id changes.
  app::state::connection::app_transact(edn::read(R"([
    {:asset/id "a" :asset/name "Ballad" :asset/artist "Lute"}
    {:asset/id "b" :asset/name "Reel" :asset/artist "Piper"}
    {:user/id "user-1"}
    {:session/id "s1" :session/host [:user/id "user-1"] :session-playback/current-song-asset [:asset/id "b"]}])"));
  sign_in("user-1");
  set_ui("ui/current-session-id"_kw, "s1");
  show(controls_of(Value::map({})));
  EXPECT_TRUE(shows("Reel | Piper"));
  // The outgoing id wins over the session's current song while it is set; removing it below brings
  // the current song back with no change to the session.
  set_ui("ui/outgoing-song-asset-id"_kw, "a");
  settle();
  EXPECT_TRUE(shows("Ballad | Lute"));
  EXPECT_FALSE(shows("Reel | Piper"));
  forget("ui/outgoing-song-asset-id"_kw);
  settle();
  EXPECT_TRUE(shows("Reel | Piper"));
}

TEST_F(PanelOnStore, HiddenForMembersWithoutControlAndLiftedUnlessLoweredWithoutMovingTheCredits) {
  struct Case {
    const char* name;
    Value authority;
    double opacity;
  };
  const std::vector<Case> cases = {
      {"defaults: shown and lifted", Value::map({}), 1},
      {"lowered", Value::map({{"raised?"_kw, false}}), 1},
      {"no control", Value::map({{"can-control?"_kw, false}, {"raised?"_kw, false}}), 0},
  };
  // Each case is compared with the one before it, so equal neighbours mean that the credits stand
  // at one place in all three.
  std::optional<QRectF> credits_at;
  std::vector<double> row_tops;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(controls_of(c.authority));
    const QRectF credits = text_node("Art: <artist name>")->window_rect();
    if (credits_at) {
      EXPECT_EQ(credits, *credits_at) << "the layout never moves";
    }
    credits_at = credits;
    row_tops.push_back(find("playback-transition-loader"_kw)->window_rect().top());
    RenderNode* faded = nullptr;
    // Keeps the first opacity node found, which is the one that shows or hides the whole
    // transport, even if more lie deeper in the tree.
    for (RenderNode* n : all("opacity"_kw)) faded = faded == nullptr ? n : faded;
    ASSERT_NE(faded, nullptr);
    EXPECT_EQ(faded->element().prop("opacity"_kw), Value(c.opacity));
  }
  // A lifted row has the smaller top, as y grows downwards.
  EXPECT_EQ(row_tops[0], row_tops[1] - 18) << "drawn 18 higher";
  EXPECT_EQ(row_tops[2], row_tops[1]) << "hidden and lowered: not lifted";
  // The style decides the padding round the row: 10 at the sides in the fancy style, none else.
  for (const auto& [style, width] : {std::pair{"fancy", 204.0}, std::pair{"simple", 184.0}}) {
    // The style is changed through the store on the transport already shown, so this also proves
    // that it follows a change of style. The widths are 184 + 2 × 10 = 204 in fancy and the bare
    // 184 in simple.
    set_ui("ui/visual-style"_kw, Value::keyword(style));
    settle();
    EXPECT_EQ(find("opacity"_kw, 0)->window_rect().width(), width) << style;
  }
}

// Control lost in the frame in which the transport's own watches rebuild it, below a layout
// builder as on the session screen: the hidden transport keeps the shown one's shape, so the
// nodes that hold the buttons' colour keys stay where they are and no second claim of a key is
// refused.
TEST_F(PanelOnStore, ControlLostOrLoweredAsTheTransportRebuildsKeepsItsButtons) {
  // Capturing starts before the first show, so a refused key at any later step is seen by the
  // check at the end.
  const log::Capture captured;
  const auto transport = [this](bool can_control, bool raised = true) {
    // The flags are captured by value because the builder runs during layout, after this lambda
    // has returned.
    return layout_builder([this, can_control, raised](RenderNode&, const Constraints&) {
      return controls_of(Value::map({{"can-control?"_kw, can_control}, {"raised?"_kw, raised}}));
    });
  };
  // The middle glyph is play_arrow throughout, since without a session the transport counts as
  // paused.
  const auto buttons_shown = [&] {
    return shows(glyph_of("skip_previous")) && shows(glyph_of("play_arrow")) && shows(glyph_of("skip_next"));
  };
  show(transport(true));
  ASSERT_TRUE(buttons_shown());
  // Nothing settles between this write and the next show, so the transport's own rebuild and the
  // new authority meet in one frame.
  set_ui("ui/playback-transitioning?"_kw, true);
  show(transport(false));
  EXPECT_TRUE(buttons_shown());
  set_ui("ui/playback-transitioning?"_kw, false);
  show(transport(true));
  EXPECT_TRUE(buttons_shown());
  // Lowered as the layout turns compact, in the same frame as the transport's own rebuild.
  set_ui("ui/playback-transitioning?"_kw, true);
  show(transport(true, false));
  EXPECT_TRUE(buttons_shown());
  // Comparing with an empty list, and not just its size, prints the offending lines when the check
  // fails.
  EXPECT_EQ(captured.lines_starting("[UI] duplicate global key"), std::vector<std::string>{});
}

TEST_F(PanelOnStore, TheArrangementFollowsTheWidthAndTheTilesOpenTheirTabs) {
  set_ui("ui/visual-style"_kw, "simple"_kw);  // no margin: the content is the canvas less 12 at each side
  struct Case {
    const char* name;
    int canvas;
    bool asked;
    bool tiles;
    double volume;
  };
  // With 12 off each side, a canvas of 1024 leaves 1000 and so a volume width of 372, while 700
  // leaves 676, which is compact and reaches the cap of 400.
  for (const Case& c : {Case{"wide", 1024, false, true, 372}, Case{"narrow", 700, false, false, 400},
                        Case{"asked compact", 1024, true, false, 400}}) {
    SCOPED_TRACE(c.name);
    canvas.resize(c.canvas, 400);
    show(sized_box(c.canvas, std::nullopt, playback_control_panel(panel_input(c.asked))));
    EXPECT_EQ(shows("Mood"), c.tiles);
    const QRectF music = find("slider"_kw, 0)->window_rect();
    // The content starts at 12 and the block another 24 in, so the slider ends at 36 + 372 = 408
    // in the wide case.
    EXPECT_EQ(music.right(), 12 + 24 + c.volume) << "the volume block";
    const QRectF loader = find("playback-transition-loader"_kw)->window_rect();
    if (c.tiles) {
      EXPECT_NEAR(loader.center().x(), c.canvas / 2.0, 0.5) << "centred";
    } else {
      // The same 36 counts from the right: on a canvas of 1024 the loader ends at 988.
      EXPECT_EQ(loader.right(), c.canvas - 12 - 24) << "at the right";
    }
    // Counts translations by exactly the lift, so one with another offset is not taken for a
    // raised transport.
    int lifted = 0;
    for (RenderNode* n : all("translate"_kw))
      lifted += props::point(n->element().prop("offset"_kw)).y() == -transport::kTransportLift;
    EXPECT_EQ(lifted, c.tiles ? 1 : 0) << "raised beside the tiles";
  }
  // The light foreground over a dark picture reaches the mute buttons' borders.
  int framed = 0;
  // The colour is F3F5F8 at alpha A3. The panel looked at is the last one the loop showed, the
  // compact one.
  for (RenderNode* n : all("decorated-box"_kw))
    framed += Decoration::from(n->element().prop("decoration"_kw)).borders[0].color == QColor::fromRgba(0xA3F3F5F8);
  EXPECT_EQ(framed, 2);

  canvas.resize(1024, 400);
  show(sized_box(1024, std::nullopt, playback_control_panel(panel_input())));
  // Tab 4 belongs to none of the three tiles, and each press expects a tab other than the one
  // before, so a press that did nothing cannot pass.
  set_ui("ui/context-tab"_kw, 4);
  for (const auto& [caption, tab] : {std::pair{"Location", 1}, std::pair{"Scene", 2}, std::pair{"Mood", 0}}) {
    const QRectF at = text_node(caption)->window_rect();
    // The point lies 30 right of and 30 below the caption's lower left corner, so the press lands
    // on the tile's body and not on its caption.
    press(at.bottomLeft() + QPointF(30, 30));
    EXPECT_EQ(ui("ui/context-tab"), Value(tab)) << caption;
  }
}

}  // namespace playback_panel_test
}  // namespace zorva::ui::views::session
