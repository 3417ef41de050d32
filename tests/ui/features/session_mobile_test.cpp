// The phone layout's context choosers at the reference phone size: the selector metrics and
// column offsets, the tile row (hiding, tile count, fading, labels, pictures, scaled sizes) and
// the selection list offscreen (which column takes presses, the order of the callbacks, disabled
// lists, taps passing through, the bottom slack and the height scale).
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "ui/components/general_controls_support.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/features/session_context_mobile.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::features::session_context {
namespace session_mobile_test {

using namespace literals;
using components::general::testing::ControlHarness;
namespace option_images = composites::general;

// About 914.286 by 411.429. The expected numbers in these tests are worked out from this size, so
// changing it means working them out again.
const QSizeF kReference{6400.0 / 7, 2880.0 / 7};

TEST(MobileSelectorMetricsTest, TilesShareTheSideWidthAndColumnsEndUnderTheirTiles) {
  // (914.286 - 24) * 0.38 = 338.309, the width the tiles have to share at scale 1.
  const double side = (6400.0 / 7 - 24) * 0.38;
  struct Case {
    const char* name;
    Value side, scale, scenes;
    int count;
    double width, step;
  };
  // With three tiles the side loses one inset of 12 and two gaps of 6: (338.309 - 24) / 3 =
  // 104.770, and the step adds a gap to make 110.770. With two tiles there is one gap: (338.309 -
  // 18) / 2 = 160.154. A side of 10 is less than the insets and gaps need, so the width stops at 0
  // and the step is the gap alone. Nil scenes count as on.
  for (const Case& c :
       {Case{"scenes on", side, 1.0, true, 3, 104.770, 110.770},
        Case{"scenes nil", side, 1.0, Value(), 3, 104.770, 110.770},
        Case{"scenes off", side, 1.0, false, 2, 160.154, 166.154}, Case{"side 10", 10, 1.0, true, 3, 0, 6},
        Case{"no side, no scale", Value(), Value(), true, 3, 0, 6},
        Case{"scale 2", 400, 2, true, 3, (400 - 24 - 24) / 3.0, (400 - 48) / 3.0 + 12}}) {
    SCOPED_TRACE(c.name);
    const MobileSelectorMetrics m = mobile_selector_metrics(c.side, c.scale, c.scenes);
    EXPECT_EQ(m.button_count, c.count);
    EXPECT_NEAR(m.button_width, c.width, 1e-3);
    EXPECT_NEAR(m.step, c.step, 1e-3);
    // A nil scale is expected to behave as 1, so the gap, inset and height are compared with their
    // unscaled sizes.
    const double s = c.scale.is_number() ? c.scale.as_number() : 1.0;
    EXPECT_EQ(m.button_gap, 6 * s);
    EXPECT_EQ(m.corner_inset, 12 * s);
    EXPECT_EQ(m.button_height, 48 * s);
  }
  // Offsets are counted from the right edge, with the scene rightmost: 24, then 24 + 110.770 =
  // 134.770 for the location and 24 + 2 * 110.770 = 245.540 for the mood. Without scenes the
  // others move one place right, so the location takes 24 and the mood 24 + 166.154 = 190.154. An
  // unknown kind gets the base offset.
  const double step = 110.770;
  EXPECT_NEAR(mobile_choice_right_offset("scene"_kw, true, 24, step), 24, 1e-9);
  EXPECT_NEAR(mobile_choice_right_offset("location"_kw, true, 24, step), 134.770, 1e-9);
  EXPECT_NEAR(mobile_choice_right_offset("mood"_kw, true, 24, step), 245.540, 1e-9);
  EXPECT_NEAR(mobile_choice_right_offset("location"_kw, false, 24, 166.154), 24, 1e-9);
  EXPECT_NEAR(mobile_choice_right_offset("mood"_kw, false, 24, 166.154), 190.154, 1e-9);
  EXPECT_EQ(mobile_choice_right_offset("other"_kw, false, 24, 166.154), 24);
}

TEST(MobileSelectorTilesTest, SelectedLabelReadsTheIndexOrGivesAnEmptyText) {
  // The last option is nil on purpose: a nil entry inside the range comes back as nil, while an
  // index outside the range gives an empty text.
  const Value options = Value::vector({"Casual", "Fighting", Value()});
  struct Case {
    Value options, index, label;
  };
  // A nil index reads the first option. Index 3 is one past the end and -1 one before the start,
  // and both give "", as do nil and empty options.
  for (const Case& c :
       {Case{options, 1, "Fighting"}, Case{options, Value(), "Casual"}, Case{options, 3, ""}, Case{options, -1, ""},
        Case{Value(), 0, ""}, Case{Value::vector({}), 0, ""}, Case{options, 2, Value()}})
    EXPECT_EQ(selected_label(c.options, c.index), c.label) << edn::print(c.index);
}

struct MobileTiles : ::testing::Test {
  // Members are built before this body runs, so the harness already exists here, but nothing is
  // shown until a test asks for it, by which time the state is connected.
  MobileTiles() { app::state::connection::init(app::state::db::default_conn_config()); }
  ControlHarness h{kReference};

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (RenderNode* n : h.all("text")) out.emplace_back(n->element().prop("text"_kw).as_string());
    return out;
  }
  // The first node whose text matches exactly, or null, which the tests use to check that a text
  // is absent.
  RenderNode* text(const std::string& t) {
    for (RenderNode* n : h.all("text"))
      if (n->element().prop("text"_kw).as_string() == t) return n;
    return nullptr;
  }
  // Counts the properties equal to the value over the whole tree. This finds a picture path or a
  // radius without tying the test to the node that holds it. It compares whole property values and
  // does not look inside maps or vectors, so a value nested in a style is not counted.
  int carrying(const Value& value) {
    int n = 0;
    std::function<void(RenderNode&)> walk = [&](RenderNode& node) {
      for (const MapEntry& e : node.element().props().entries()) n += e.val == value;
      for (std::size_t i = 0; i < node.child_count(); ++i) walk(node.child(i));
    };
    walk(*h.h.surface().root_node());
    return n;
  }
  // Entries in extra replace the defaults of the same key. An extra nil is stored as nil and does
  // not remove the key, which is how the "enabled nil" and "scenes nil" cases are made.
  Value row(Value extra = Value::map({})) {
    Value base = Value::map({{"moods"_kw, Value::vector({"Casual", "Ominous"})},
                             {"locations"_kw, Value::vector({"Forest", "Harbour"})},
                             {"scenes"_kw, Value::vector({"No Scene", "Ambush"})},
                             {"selected-mood"_kw, 1},
                             {"selected-location"_kw, 0},
                             {"selected-scene"_kw, 1},
                             {"width"_kw, 338.309},
                             {"on-toggle"_kw, h.record("toggle")}});
    for (const MapEntry& e : extra.entries()) base = base.assoc(e.key, e.val);
    return base;
  }
};

TEST_F(MobileTiles, TheRowShowsTilesForTheRoleAndTapsAskToToggle) {
  struct Case {
    const char* name;
    Value extra;
    std::vector<const char*> captions;
  };
  // Just an explicit false turns something off; nil leaves the tiles as the defaults have them.
  for (const Case& c : {Case{"defaults", Value::map({}), {"Mood", "Location", "Scene"}},
                        Case{"enabled nil", Value::map({{"enabled?"_kw, Value()}}), {"Mood", "Location", "Scene"}},
                        Case{"scenes nil", Value::map({{"scene-enabled?"_kw, Value()}}), {"Mood", "Location", "Scene"}},
                        Case{"scenes off", Value::map({{"scene-enabled?"_kw, false}}), {"Mood", "Location"}},
                        Case{"disabled", Value::map({{"enabled?"_kw, false}}), {}}}) {
    SCOPED_TRACE(c.name);
    // The key lets the row be found and measured even when it shows no text.
    h.show(mobile_context_selection_dropdown_buttons(row(c.extra)).with_key("row"_kw), std::nullopt, false);
    // Counting over all three captions catches a tile that should not be there; the loop below
    // names one that is missing.
    int shown = 0;
    for (const char* caption : {"Mood", "Location", "Scene"}) shown += text(caption) != nullptr;
    EXPECT_EQ(shown, static_cast<int>(c.captions.size()));
    for (const char* caption : c.captions) ASSERT_NE(text(caption), nullptr) << caption;
    // A disabled row must take no room in the layout. There is nothing to measure or tap, so the
    // case ends here.
    if (c.captions.empty()) {
      EXPECT_EQ(h.rect(h.h.find_key("row"_kw)).size(), QSizeF(0, 0)) << "an empty box";
      continue;
    }
    // The row's width less the inset and the gaps, shared by the tiles: 104.770 each for three and
    // 160.154 each for two. Neighbouring centres are therefore 110.770 or 166.154 apart.
    const double tile = c.captions.size() == 3 ? (338.309 - 12 - 12) / 3 : (338.309 - 12 - 6) / 2;
    EXPECT_NEAR(h.rect(text("Location")).center().x() - h.rect(text("Mood")).center().x(), tile + 6, 1e-3)
        << "tiles a gap apart";
    h.log.clear();
    // The caption stands below the tile, so a point 20 above its centre falls on the tile itself.
    h.tap(h.rect(text("Location")).center() - QPointF(0, 20));
    EXPECT_EQ(h.log, std::vector<std::string>{"toggle :location"});
  }
  // The tiles show the choices; the scene tile has no picture.
  h.show(mobile_context_selection_dropdown_buttons(row()), std::nullopt, false);
  // The selected indexes 1, 0 and 1 pick these labels from the three option lists.
  for (const char* label : {"Ominous", "Forest", "Ambush"}) EXPECT_NE(text(label), nullptr) << label;
  // The picture's path follows from the label in lower case, so "Ominous" leads to ominous.png.
  // The same path built from the scene's label must not appear anywhere.
  EXPECT_GT(carrying(Value("assets/images/ominous.png")), 0);
  EXPECT_EQ(carrying(Value("assets/images/ambush.png")), 0);

  // Not interactive: faded, and a tap does nothing.
  h.show(mobile_context_selection_dropdown_buttons(row(Value::map({{"interactive?"_kw, false}}))), std::nullopt, false);
  // The log still holds the toggle from the last case above, so it is emptied before the tap.
  h.log.clear();
  h.tap(h.rect(text("Mood")).center() - QPointF(0, 20));
  EXPECT_TRUE(h.log.empty());
}

TEST_F(MobileTiles, BlankLabelsShowADashOrTheUnspecifiedPictureAndSizesFollowTheScale) {
  // Two ways to have no label: the mood list's one entry is nil, and location index 9 lies outside
  // its two options.
  h.show(mobile_context_selection_dropdown_buttons(row(Value::map(
             {{"moods"_kw, Value::vector({Value()})}, {"selected-mood"_kw, 0}, {"selected-location"_kw, 9}}))),
         std::nullopt, false);
  EXPECT_NE(text("—"), nullptr) << "a nil entry";
  EXPECT_GT(carrying(Value("assets/images/unspecified.png")), 0) << "an empty label's picture";

  // Two scales, so a size that ignored the scale would pass the first round and fail the second.
  // The label goes from 11 to 22, the caption from 9 to 18 and the radius from 12 to 24.
  for (const double s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    h.show(mobile_context_selector_tile(Value::map({{"label"_kw, "Forest"},
                                                    {"caption"_kw, "Location"},
                                                    {"width"_kw, 100 * s},
                                                    {"height"_kw, 48 * s},
                                                    {"scale"_kw, s}})),
           std::nullopt, false);
    EXPECT_EQ(text("Forest")->element().prop("style"_kw).get("size"_kw), Value(11 * s));
    EXPECT_EQ(text("Location")->element().prop("style"_kw).get("size"_kw), Value(9 * s));
    EXPECT_GT(carrying(Value(12 * s)), 0) << "the corner radius";
    const QRectF caption = h.rect(text("Location"));
    // The tile starts at the top of the surface, so the caption begins at 48 + 2 = 50 at scale 1
    // and at 96 + 4 = 100 at scale 2.
    EXPECT_NEAR(caption.top() - 48 * s, 2 * s, 1e-9) << "the space under the tile";
  }
}

// --- the selection list ---------------------------------------------------------------------------

struct MobileList : ::testing::Test {
  MobileList() {
    app::state::connection::init(app::state::db::default_conn_config());
    // The picture cells live outside the fixture and would carry one test's state into the next,
    // so they are replaced here and again in the destructor.
    option_images::internal::cells() = option_images::internal::OptionImageCells{};
  }
  ~MobileList() override { option_images::internal::cells() = option_images::internal::OptionImageCells{}; }
  // No shipped pictures: every preparation finishes as soon as the (empty) list is read.
  SlotScope<option_images::AssetManifest> manifest{option_images::asset_manifest_slot(),
                                                   [] { return std::vector<QString>{}; }};

  // Held by pointer so that a test can put a harness with another screen size in its place. It is
  // declared after the manifest scope, so it is destroyed first and the empty manifest outlasts
  // it.
  std::unique_ptr<ControlHarness> h = std::make_unique<ControlHarness>(kReference);

  // The handlers record into the harness h points to at the time of the call. After h is replaced
  // the props must be built again.
  Value props(Value extra = Value::map({})) {
    Value base = Value::map({{"moods"_kw, Value::vector({"Casual", "Fighting", "Ominous"})},
                             {"locations"_kw, Value::vector({"Forest", "Harbour", "Tavern", "Tower"})},
                             {"scenes"_kw, Value::vector({"No Scene", "Ambush"})},
                             {"selected-location"_kw, 1},
                             {"on-mood-select"_kw, h->record("mood")},
                             {"on-location-select"_kw, h->record("location")},
                             {"on-scene-select"_kw, h->record("scene")},
                             {"on-select"_kw, h->record("select")}});
    for (const MapEntry& e : extra.entries()) base = base.assoc(e.key, e.val);
    return base;
  }
  // The list over the top 300 of the screen, over a layer that records taps that reach it.
  void show(const Value& p, double width = kReference.width()) {
    Element under = gesture_detector(Value::map({{"on-tap"_kw, h->record("under")}}), colored_box(Qt::darkGray));
    // Later children of the stack lie on top, so the list gets each tap first and "under" is
    // logged when the list lets the tap through.
    h->show(sized_box(width, 300, stack({positioned_fill(under), positioned_fill(mobile_context_selection_list(p))})));
    // Several frames, so that work started by showing the list can finish before a test measures
    // or taps.
    for (int i = 0; i < 20; ++i) h->h.step();
  }
  RenderNode* text(const std::string& t) {
    // Hidden nodes are skipped because a closed column's options may still be in the tree; null
    // therefore means "not visible", not "not built".
    for (RenderNode* n : h->all("text"))
      if (n->element().prop("text"_kw).as_string() == t && !n->is_hidden()) return n;
    return nullptr;
  }
  // The shown column's box.
  QRectF column_rect() {
    // Looks for the first offstage node that is not marked hidden. With no open column the result
    // is an empty rectangle.
    for (RenderNode* n : h->all("offstage"))
      if (!n->is_hidden() && n->element().prop("hidden"_kw) != Value(true)) return h->rect(n);
    return {};
  }
};

TEST_F(MobileList, TheOpenColumnStandsUnderItsTileAndTakesThePresses) {
  struct Case {
    Value kind;
    double right_offset;
  };
  // The offsets of the metrics test, worked out here from the unrounded step: 24 + 2 * 110.7695 =
  // 245.539 for the mood.
  for (const Case& c : {Case{"scene"_kw, 24}, Case{"location"_kw, 134.770}, Case{"mood"_kw, 245.539}}) {
    SCOPED_TRACE(edn::print(c.kind));
    show(props(Value::map({{"active-selector"_kw, c.kind}})));
    const QRectF col = column_rect();
    // For the location the right edge is at 914.286 - 134.770 = 779.516, and the column is as wide
    // as its tile.
    EXPECT_NEAR(col.right(), kReference.width() - c.right_offset, 1e-2);
    EXPECT_NEAR(col.width(), 104.770, 1e-2);
    EXPECT_EQ(col.top(), 0);
    EXPECT_EQ(col.bottom(), 300);
  }
  show(props(Value::map({{"active-selector"_kw, "location"_kw}})));
  RenderNode* tavern = text("Tavern");
  ASSERT_NE(tavern, nullptr);
  const RenderNode* forest = text("Forest");
  // Tavern is two rows after Forest. A row is 104.770 / 2.5 = 41.908 high plus 4 of spacing, so
  // the centres are 2 * 45.908 = 91.816 apart.
  EXPECT_NEAR(h->rect(tavern).center().y() - h->rect(forest).center().y(), 2 * (104.770 / 2.5 + 4), 1e-2)
      << "41.908 high, 2 above and below";
  h->log.clear();
  h->tap(h->rect(tavern).center());
  // The column's own callback comes first, with the option's index, and the general one follows
  // without an argument. A caller may rely on the choice having been reported before on-select
  // runs.
  EXPECT_EQ(h->log, (std::vector<std::string>{"location 2", "select"}));
  h->log.clear();
  // The open column spans about 674.7 to 779.5 across, so x = 100 is well outside it.
  h->tap(QPointF(100, 100));
  EXPECT_EQ(h->log, std::vector<std::string>{"under"}) << "outside the open column the tap passes through";

  show(props(Value::map({{"active-selector"_kw, "location"_kw}, {"disabled?"_kw, true}})));
  h->log.clear();
  h->tap(h->rect(text("Tavern")).center());
  // Either outcome is accepted: the disabled column may swallow the tap or let it through to the
  // layer below. What must not appear is a selection.
  EXPECT_TRUE(h->log.empty() || h->log == std::vector<std::string>{"under"})
      << "a disabled list calls neither callback";
  EXPECT_EQ(std::count(h->log.begin(), h->log.end(), "location 2"), 0);
}

TEST_F(MobileList, WithNoColumnOpenEveryTapReachesWhatLiesUnder) {
  // An unknown kind must behave like nil and open nothing.
  for (const Value& active : {Value(), "weather"_kw}) {
    show(props(Value::map({{"active-selector"_kw, active}})));
    EXPECT_EQ(text("Forest"), nullptr) << "closed columns draw nothing";
    // Each point is 50 in from the right edge of a column 104.770 wide, close to its middle, and
    // 20 down, where an open column would have its first option.
    for (const double right : {24.0 + 50, 134.77 + 50, 245.54 + 50}) {
      h->log.clear();
      h->tap(QPointF(kReference.width() - right, 20));
      EXPECT_EQ(h->log, std::vector<std::string>{"under"}) << edn::print(active) << " at " << right;
    }
  }
  // Scenes off: no scene column, even when asked for.
  show(props(Value::map({{"active-selector"_kw, "scene"_kw}, {"scene-enabled?"_kw, false}})));
  EXPECT_EQ(text("Ambush"), nullptr);
}

TEST_F(MobileList, TheBottomSlackExtendsTheColumnAndATallerScreenSpacesTheOptions) {
  show(props(Value::map({{"active-selector"_kw, "mood"_kw}, {"bottom-slack"_kw, 40}})));
  // The list's box ends at 300, and the slack of 40 carries the column beyond it.
  EXPECT_EQ(column_rect().bottom(), 340);

  // Given less room than the screen, the column keeps the screen's sizes.
  show(props(Value::map({{"active-selector"_kw, "location"_kw}})), 600);
  // The box is now 600 wide, but the tile width still comes from the 914.286 of the screen. The
  // right edge is measured from the box: 600 - 134.770 = 465.230.
  EXPECT_NEAR(column_rect().width(), 104.770, 1e-2);
  EXPECT_NEAR(column_rect().right(), 600 - 134.770, 1e-2);

  // Assigning the new harness directly would build it while the old one still exists; the reset
  // destroys the old one first.
  h.reset();  // one event loop at a time
  h = std::make_unique<ControlHarness>(QSizeF(kReference.width(), 2 * kReference.height()));
  show(props(Value::map({{"active-selector"_kw, "mood"_kw}})));
  // Neighbouring rows at twice the screen height: 41.908 + 8 = 49.908 between centres, against
  // 45.908 at the reference height.
  EXPECT_NEAR(h->rect(text("Fighting")).center().y() - h->rect(text("Casual")).center().y(), 104.770 / 2.5 + 8, 1e-2)
      << "4 above and below; the height follows the width alone";
}

// --- the side panels --------------------------------------------------------------------------------

TEST_F(MobileTiles, EachSidePanelsScrimDismissesOnceAndItsSheetStandsOnItsEdge) {
  struct Case {
    const char* name;
    // Both panels are functions that return a list of layers, so a single body can test either of
    // them.
    std::vector<Element> (*panel)(const Value&);
    double left;
    const char* shows;
  };
  for (const Case& c : {Case{"session", &mobile_session_panel, kReference.width() - 320, "Create Session"},
                        Case{"settings", &mobile_settings_panel, 0, "Settings"}}) {
    SCOPED_TRACE(c.name);
    h.log.clear();
    // The recording layer goes in first and the panel's layers after it, which puts the scrim and
    // the sheet above it.
    std::vector<Element> layers{
        positioned_fill(gesture_detector(Value::map({{"on-tap"_kw, h.record("under")}}), colored_box(Qt::darkGray)))};
    for (Element& e : c.panel(Value::map({{"on-dismiss"_kw, h.record("dismiss")}, {"authority"_kw, Value::map({})}})))
      layers.push_back(std::move(e));
    // Mounted directly, with the stack told to expand, so the layers are laid out against the
    // whole screen.
    h.h.mount(stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}})));
    h.h.step(3);
    EXPECT_NE(text(c.shows), nullptr) << "the tab in the sheet";
    // A point off the sheet in both cases: x = 814.286 when the sheet covers 0 to 320, and x = 100
    // when it starts at 594.286.
    const QPointF outside(c.left == 0 ? kReference.width() - 100 : 100, 200);
    h.tap(outside);
    EXPECT_EQ(h.log, std::vector<std::string>{"dismiss"}) << "the scrim takes the tap, once";
    h.log.clear();
    // The sheet is recognised by its kind and its exact rectangle, so finding it also proves its
    // width, its edge and its full height.
    const RenderNode* sheet = ui::testing::UiHarness::find_in(h.h.surface().root_node(), [&c](const RenderNode& n) {
      return n.element().kind_name() == "decorated-box"_kw &&
             ui::testing::UiHarness::rect(&n) == QRectF(c.left, 0, 320, kReference.height());
    });
    ASSERT_NE(sheet, nullptr) << "a sheet 320 wide along its edge";
    // The middle of the sheet across, 4 above its bottom edge. The log was emptied after the
    // dismissal, so anything in it now would come from this tap.
    h.tap(QPointF(c.left + 160, kReference.height() - 4));
    EXPECT_TRUE(h.log.empty()) << "a tap on the sheet reaches neither the scrim nor what lies under";
  }
}

}  // namespace session_mobile_test
}  // namespace zorva::ui::features::session_context
