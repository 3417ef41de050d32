// The picture tile and its label: the framing table, the desaturation matrix, the look of each
// visual state in both styles, hover that lasts one call, taps, sizes, pictures that change
// without an empty frame, and the label's colour, weight and shadows.
#include "ui/composites/imaged_toggle_button.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/border_trace_loader.h"

namespace zorva::ui::composites::general {
namespace imaged_toggle_button_test {

using namespace literals;
using namespace std::chrono_literals;
using app::styles::qcolor;
using components::general::testing::ControlHarness;
using components::general::testing::decoration_of;
using components::general::testing::StyleScope;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;

// The key is the file name without its directory and last extension, in lower case:
// "assets/images/Tavern.PNG" gives "tavern", and "mountain.old.png" loses only ".png". The dot in
// the directory "x.y" must not be taken for the start of an extension. Nil and "" both give the
// empty key, and a key without an entry of its own gets zoom 3.8 and no offset.
TEST(ImageTransform, KeyDefaultsAndOverrides) {
  struct Case {
    Value path;
    std::string key;
    double zoom, dx, dy;
  };
  const Case cases[] = {
      {Value("assets/images/Tavern.PNG"), "tavern", 3.8, 0, -10},
      {Value("assets/images/Whimsical.png"), "whimsical", 4.1, 0, -40},
      {Value("x.y/lamenting.png"), "lamenting", 3.8, -30, 30},
      {Value("ominous"), "ominous", 3.8, 0, 0},
      {Value("assets/images/mountain.old.png"), "mountain.old", 3.8, 0, 0},
      {Value("assets/images/nowhere.png"), "nowhere", 3.8, 0, 0},
      {Value(""), "", 3.8, 0, 0},
      {Value(), "", 3.8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(c.path));
    EXPECT_EQ(image_transform_key(c.path), c.key);
    const Value d = image_transform_defaults(c.path);
    // The whole map is compared, so a key too many or too few fails as well as a wrong number.
    EXPECT_EQ(d, Value::map({{"zoom"_kw, c.zoom}, {"offset-x"_kw, c.dx}, {"offset-y"_kw, c.dy}}));
    // The type is checked besides the value: whole numbers such as the offset -40 must be stored
    // as doubles too.
    for (const char* k : {"zoom", "offset-x", "offset-y"}) EXPECT_TRUE(d.get(Value::keyword(k)).is_double()) << k;
  }
  // Pins the size of the table, so adding or removing the framing of a picture means changing this
  // number as well.
  EXPECT_EQ(image_transform_overrides().count(), 22u);
}

// The numbers follow from saturation 0.25 and the luminance weights 0.2126, 0.7152 and 0.0722.
// Each weight is multiplied by 1 - 0.25, and 0.25 is added on the diagonal: 0.75 × 0.2126 =
// 0.15945, and with 0.25 the first entry is 0.40945. Each colour row adds up to 1, so a grey pixel
// keeps its brightness.
TEST(DesaturatedFilter, IsTheTableAndWhatPicturesAreDrawnThrough) {
  const ColorMatrix expected{{{0.40945, 0.5364, 0.05415, 0, 0},
                              {0.15945, 0.7864, 0.05415, 0, 0},
                              {0.15945, 0.5364, 0.30415, 0, 0},
                              {0, 0, 0, 1, 0}}};
  // The same amount as the saturation property of an idle tile, so the published table and the
  // matrix used for drawing cannot drift apart unnoticed.
  const auto drawn = paint::saturation_matrix(0.25);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) {
      EXPECT_NEAR(desaturated_image_filter()[r][c], expected[r][c], 1e-12) << r << "," << c;
      // Only the colour part of the drawing matrix is compared; its alpha row and its last two
      // columns are left open.
      if (r < 3 && c < 3) {
        EXPECT_NEAR(drawn[r][c], expected[r][c], 1e-12) << r << "," << c;
      }
    }
  // Two calls must return the same object: callers may keep the reference, and the table is not
  // built anew for each call.
  EXPECT_EQ(&desaturated_image_filter(), &desaturated_image_filter());
}

// What a mounted tile shows.
struct TileLook {
  QColor fill;
  // Opacity of the layer around the picture. The start value -1 lies outside the range of an
  // opacity, so a missing property cannot pass for a real one.
  double fade = -1;
  QColor overlay;
  // Stays 1 when the tile has no picture node, or when the node sets no saturation.
  double saturation = 1;  // of the picture
  // Empty when the tile draws no border node at all, which differs from a border of width 0.
  std::optional<BorderSide> border;
  bool tracing = false;
  std::string describe() const {
    std::string s = "fill " + fill.name(QColor::HexArgb).toStdString() + " fade " + std::to_string(fade) + " overlay " +
                    overlay.name(QColor::HexArgb).toStdString() + " saturation " + std::to_string(saturation);
    if (border)
      s += " border " + border->color.name(QColor::HexArgb).toStdString() + " " + std::to_string(border->width);
    return s + (tracing ? " tracing" : "");
  }
};

// Mounts a tile and reads its look back from the element tree, not from pixels, so the colours and
// widths can be compared exactly and no picture has to be decoded first.
struct TileHarness : ControlHarness {
  // The argument of each call to the label builder, in call order. Tests look at the last entry,
  // because a tile that is built again asks for its label again.
  Value label_calls = Value::vector({});
  // The function holds a pointer to this harness, so the harness must stay where it was made for
  // as long as a tile can call it. It returns nil: what counts here is what the builder is told,
  // not what it draws.
  Value builder = make_fn("label-builder", [this](std::span<const Value> args) {
    label_calls = label_calls.conj(args[0]);
    return Value();
  });

  // Replaces a label builder given in the props by the recording one. The 300 is the width offered
  // to the tile, which it fills when it has no width of its own.
  void show_tile(Value props) { show(imaged_toggle_button(props.assoc("label-builder"_kw, builder)), 300); }

  // Reads the tile as mounted at this moment, so after a pointer move a step is needed first. The
  // fill, picture layer and overlay must exist, as they are used without a check; the picture and
  // the border may be missing and then leave their defaults.
  TileLook look() const {
    TileLook l;
    l.fill = decoration_of(h.find_key("tile-fill"_kw)).fill;
    l.fade = h.find_key("tile-picture-layer"_kw)->element().number("opacity"_kw, -1);
    l.overlay = decoration_of(h.find_key("tile-overlay"_kw)).fill;
    if (RenderNode* image = find("image")) l.saturation = image->element().number("saturation"_kw, 1);
    if (RenderNode* b = h.find_key("tile-border"_kw)) {
      const Decoration d = decoration_of(b);
      // Two sides stand for the whole frame: they must agree, and then the first is reported.
      EXPECT_EQ(d.borders[0], d.borders[2]);
      l.border = d.borders[0];
    }
    // A custom-paint node can carry some other painter, so the loading trace is recognised by the
    // type of its painter and not by the mere presence of such a node.
    for (RenderNode* n : all("custom-paint")) {
      const auto* p = unbox<std::shared_ptr<const CustomPainter>>(n->element().prop("painter"_kw));
      if (p != nullptr)
        if (const auto* t = dynamic_cast<const widgets::BorderTracePainter*>(p->get())) {
          l.tracing = true;
          // Checked here and not in the tests, so whoever calls look() on a tracing tile also
          // verifies the colour and stroke of the trace. The colour is looked up now, hence the
          // style scope of the test must still be alive.
          EXPECT_EQ(t->color, qcolor(visual_style::control_accent()));
          EXPECT_EQ(t->strokeWidth, 2.8);
        }
    }
    return l;
  }
};

// Runs each combination of props through both styles. Fill, overlay, fade, saturation, taps and
// what the label builder hears are read the same way in both; apart from the fill, only the
// expected border depends on the style.
TEST(ImagedToggleButton, VisualStatesInBothStyles) {
  const Value forest("assets/images/forest.png");
  struct Case {
    const char* name;
    Value props;
    // The builder gets real booleans even when the prop is merely truthy: "selected?" given as
    // "yes" arrives as true.
    bool hovered_map, selected_map;  // what the label builder is told
    bool taps;
    QColor overlay;
    double fade, saturation;
    // Per style: the border (absent: none).
    std::optional<BorderSide> fancy_border, simple_border;
    bool tracing;
  };
  // The values are alpha first: 0x8A is 138 of 255, about 54% black over an idle picture, and 0x22
  // is 34 of 255, about 13% over a selected one.
  const QColor idle_overlay = QColor::fromRgba(0x8A000000), selected_overlay = QColor::fromRgba(0x22000000),
               clear = QColor::fromRgba(0);
  for (const char* style : {"fancy", "simple"}) {
    // Must come before the colours below are looked up, since they are read from the style in
    // force.
    StyleScope scope(style);
    const QColor accent = qcolor(visual_style::control_accent()), cyan = qcolor(themes::accent_primary),
                 subtle = qcolor(visual_style::border_subtle()), strong = qcolor(visual_style::border_strong());
    // Starts from a map with only the picture, so each row names just what differs from an idle
    // tile.
    auto props = [&](std::initializer_list<std::pair<const char*, Value>> kv) {
      Value m = Value::map({{"image-asset"_kw, forest}});
      for (const auto& [k, v] : kv) m = std::move(m).assoc(Value::keyword(k), v);
      return m;
    };
    // The rows with two flags fix which one wins. "as-hovered?" beats "selected?", and the builder
    // is then told it is not selected. The fade for disabled, 0.9, beats 0.74 for loading, yet the
    // trace still runs. In the simple style loading changes the colour of the border but not its
    // width, so a selected, loading tile has 1.8 in the strong colour. "loading?" counts only when
    // it is true itself, and a nil "enabled?" means enabled.
    const Case cases[] = {
        {"idle", props({}), false, false, true, idle_overlay, 1.0, 0.25, std::nullopt, BorderSide{1.0, subtle}, false},
        {"as hovered", props({{"as-hovered?", true}}), true, false, true, clear, 1.0, 1.0, std::nullopt, std::nullopt,
         false},
        {"selected", props({{"selected?", "yes"}}), false, true, true, selected_overlay, 1.0, 1.0,
         BorderSide{1.8, accent}, BorderSide{1.8, cyan}, false},
        {"as hovered wins over selected", props({{"as-hovered?", true}, {"selected?", true}}), true, false, true, clear,
         1.0, 1.0, std::nullopt, std::nullopt, false},
        {"disabled", props({{"enabled?", false}}), false, false, false, idle_overlay, 0.9, 0.25, std::nullopt,
         BorderSide{1.0, subtle}, false},
        {"nil enables", props({{"enabled?", Value()}}), false, false, true, idle_overlay, 1.0, 0.25, std::nullopt,
         BorderSide{1.0, subtle}, false},
        {"loading", props({{"loading?", true}}), false, false, false, idle_overlay, 0.74, 0.25, std::nullopt,
         BorderSide{1.0, strong}, true},
        {"loading only when exactly true", props({{"loading?", "yes"}}), false, false, true, idle_overlay, 1.0, 0.25,
         std::nullopt, BorderSide{1.0, subtle}, false},
        {"selected and loading", props({{"selected?", true}, {"loading?", true}}), false, true, false, selected_overlay,
         0.74, 1.0, BorderSide{1.8, accent}, BorderSide{1.8, strong}, true},
        {"selected and disabled", props({{"selected?", true}, {"enabled?", false}}), false, true, false,
         selected_overlay, 0.9, 1.0, BorderSide{1.8, accent}, BorderSide{1.8, cyan}, false},
        {"disabled and loading", props({{"enabled?", false}, {"loading?", true}}), false, false, false, idle_overlay,
         0.9, 0.25, std::nullopt, BorderSide{1.0, strong}, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(style) + " " + c.name);
      // A fresh harness per case, so that recorded presses and label calls cannot leak from one
      // row into the next.
      TileHarness t;
      t.show_tile(c.props.assoc("on-press"_kw, t.record("press")));
      const TileLook look = t.look();
      EXPECT_EQ(look.fill,
                qcolor(std::string(style) == "fancy" ? visual_style::panel_background() : visual_style::bg_elevated()));
      EXPECT_EQ(look.overlay, c.overlay);
      EXPECT_EQ(look.fade, c.fade);
      EXPECT_EQ(look.saturation, c.saturation);
      const auto& border = std::string(style) == "fancy" ? c.fancy_border : c.simple_border;
      EXPECT_EQ(look.border.has_value(), border.has_value());
      if (look.border && border) {
        EXPECT_EQ(*look.border, *border);
      }
      EXPECT_EQ(look.tracing, c.tracing);
      // Stops the test here if there was no call, because the next check reads the entry at count
      // - 1.
      ASSERT_GE(t.label_calls.count(), 1u);
      EXPECT_EQ(t.label_calls.nth(t.label_calls.count() - 1),
                Value::map({{"selected?"_kw, c.selected_map}, {"hovered?"_kw, c.hovered_map}}));
      // The handler itself must be absent, not just ignored, because an ink well with a handler
      // would still react to a press.
      EXPECT_EQ(t.find("ink-well")->element().prop("on-tap"_kw).is_nil(), !c.taps) << "no ink while not interactive";
      // The middle of a tile 300 wide and 52 high, the default height.
      t.tap(QPointF(150, 26));
      EXPECT_EQ(t.log, c.taps ? std::vector<std::string>{"press"} : std::vector<std::string>{});
    }
  }
}

// Hover comes from the pointer here, not from the "as-hovered?" prop. The label builder and the
// overlay must both follow it, and each change shows only after a step.
TEST(ImagedToggleButton, HoverFollowsThePointerOnlyWhileInteractiveAndLastsOneCall) {
  StyleScope scope("simple");
  TileHarness t;
  const Value props = Value::map({{"image-asset"_kw, "assets/images/forest.png"}});
  t.show_tile(props);
  t.router.move({150, 26}, false);
  t.h.step();
  EXPECT_EQ(t.look().overlay, QColor::fromRgba(0)) << "hovered: no overlay";
  EXPECT_EQ(t.look().saturation, 1.0);
  // Real hover has the strong border in the simple style, whereas "as-hovered?" draws none there.
  EXPECT_EQ(t.look().border->color, qcolor(visual_style::border_strong()));
  EXPECT_EQ(t.label_calls.nth(t.label_calls.count() - 1), Value::map({{"selected?"_kw, false}, {"hovered?"_kw, true}}));
  // At y 200 the pointer is well below the tile, which ends at 52.
  t.router.move({150, 200}, false);
  t.h.step();
  EXPECT_EQ(t.look().overlay, QColor::fromRgba(0x8A000000));

  // Brings the hover back, so that the next mount has a flag to lose.
  t.router.move({150, 26}, false);
  t.h.step();
  t.show_tile(props);  // the parent builds the button again: the flag starts false
  EXPECT_EQ(t.look().overlay, QColor::fromRgba(0x8A000000));

  t.show_tile(props.assoc("enabled?"_kw, false));
  // Leaves and enters again, so the disabled tile meets a new entry of the pointer; without it,
  // the check would pass simply because nothing had happened since the mount.
  t.router.move({150, 200}, false);
  t.router.move({150, 26}, false);
  t.h.step();
  EXPECT_EQ(t.look().overlay, QColor::fromRgba(0x8A000000)) << "a disabled tile does not change under the pointer";
}

TEST(ImagedToggleButton, EmptyPicturesSizesAndCorners) {
  for (const char* style : {"fancy", "simple"}) {
    SCOPED_TRACE(style);
    StyleScope scope(style);
    const bool fancy = std::string(style) == "fancy";
    // Nil and the empty path are treated alike: no image node is made, and a plain box takes its
    // place under the overlay.
    for (const Value& path : {Value(), Value("")}) {
      TileHarness t;
      // The recording builder returns nil, yet the label given here must still be drawn.
      t.show_tile(Value::map({{"image-asset"_kw, path}, {"label"_kw, text("Forest").value()}}));
      EXPECT_EQ(t.find("image"), nullptr);
      // The search below is limited to this layer, because the tile has other decorated boxes,
      // such as its fill and border.
      const RenderNode* layer = t.h.find_key("tile-picture-layer"_kw);
      std::vector<QColor> boxes;
      for (RenderNode* n : t.all("decorated-box"))
        if (components::general::testing::is_below(n, layer)) boxes.push_back(decoration_of(n).fill);
      ASSERT_EQ(boxes.size(), 2u) << "the plain box and the overlay";
      EXPECT_EQ(boxes[0], qcolor(fancy ? visual_style::panel_background() : themes::bg_elevated));
      EXPECT_EQ(boxes[1], QColor::fromRgba(0x8A000000));
      EXPECT_NE(t.find("text"), nullptr) << "the label still draws";
      // True when exactly one of the two holds: an idle tile has a border in the simple style and
      // none in the fancy one.
      EXPECT_TRUE(t.look().border.has_value() != fancy);
      // The default corner is 16 in the fancy style. In the simple one it is 999, far more than
      // half of the height of 52, which is what fully round ends need.
      EXPECT_EQ(t.find("ink-well")->element().prop("radius"_kw), Value(fancy ? 16.0 : 999.0));
    }
    TileHarness t;
    // With only a width given, the height falls back to 52.
    t.show(imaged_toggle_button(Value::map({{"width"_kw, 120}})), 300, false);
    EXPECT_EQ(ControlHarness::rect(t.find("ink-well")).size(), QSizeF(120, 52));
    // With only a height given, the tile takes the 300 it is offered, and a given radius replaces
    // the default of the style.
    t.show(imaged_toggle_button(Value::map({{"height"_kw, 80}, {"border-radius"_kw, 4}})), 300, false);
    EXPECT_EQ(ControlHarness::rect(t.find("ink-well")).size(), QSizeF(300, 80)) << "the parent's width";
    EXPECT_EQ(t.find("ink-well")->element().prop("radius"_kw), Value(4));
    // The box around it is larger than the given 120 by 30 in both directions, so a tile that
    // still obeyed either number would show.
    t.show(sized_box(250, 90,
                     imaged_toggle_button(Value::map({{"width"_kw, 120}, {"height"_kw, 30}, {"expand?"_kw, true}}))));
    EXPECT_EQ(ControlHarness::rect(t.find("ink-well")).size(), QSizeF(250, 90)) << "expand ignores width and height";
  }
}

// Each of the three framing values is replaced on its own; those not given still come from the
// table. In the second row an offset of 0 counts as given and removes the table's -40, while in
// the third only x changes and the zoom stays 3.8.
TEST(ImagedToggleButton, SimpleFramingTakesGivenValuesOverTheTable) {
  StyleScope scope("simple");
  struct Case {
    Value props;
    double zoom, dx, dy;
  };
  const Value whimsical("assets/images/Whimsical.png");
  const Case cases[] = {
      {Value::map({{"image-asset"_kw, whimsical}}), 4.1, 0, -40},
      {Value::map({{"image-asset"_kw, whimsical}, {"image-zoom"_kw, 2.0}, {"image-offset-y"_kw, 0}}), 2.0, 0, 0},
      {Value::map({{"image-asset"_kw, "assets/images/nowhere.png"}, {"image-offset-x"_kw, 7}}), 3.8, 7, 0},
  };
  for (const Case& c : cases) {
    TileHarness t;
    t.show_tile(c.props);
    // Zoom and offset sit on two separate nodes, and the offset is expected in the same numbers as
    // the props, not multiplied by the zoom.
    EXPECT_EQ(t.find("scale")->element().number("scale"_kw, -1), c.zoom);
    EXPECT_EQ(props::point(t.find("translate")->element().prop("offset"_kw)), QPointF(c.dx, c.dy));
  }
}

// Waits (in real time) until the loader holds `path` at the tile's size.
bool decoded(ControlHarness& t, const paint::ImageLoader& loader, const char* path) {
  // The 60 seconds are only a limit: the wait ends as soon as the loader returns a picture for the
  // path, at whatever size. Callers assert the result, as later pixel checks mean nothing without
  // a picture.
  return t.h.loop().pump_until([&] { return loader.any_size(path) != nullptr; }, 60s);
}

// Compares real pixels with the formula: filter first, overlay second. The upper tile has
// saturation 1 and a clear overlay, so it supplies the unfiltered colours that the lower one is
// computed from.
TEST(ImagedToggleButtonPaint, AnIdlePixelIsTheMatrixAppliedToThePicture) {
  StyleScope scope("fancy");
  TileHarness t;
  auto loader = std::make_shared<paint::ImageLoader>();
  // Must be in the slot before the first tile is shown, so that its pictures are requested from
  // this loader, which starts without any.
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope(paint::image_loader_slot(), loader);
  const char* path = "assets/images/volcano.png";
  // Two tiles of one picture: full colour above, idle below.
  auto both = [&] {
    return column(
        {imaged_toggle_button(Value::map({{"image-asset"_kw, path}, {"as-hovered?"_kw, true}, {"height"_kw, 100}})),
         imaged_toggle_button(Value::map({{"image-asset"_kw, path}, {"height"_kw, 100}}))});
  };
  t.show(both(), 300);
  ASSERT_TRUE(decoded(t, *loader, path));
  // The decoded picture reaches the screen only with the frames that follow.
  t.h.step(2);
  const auto& m = desaturated_image_filter();
  // Equals 117 / 255, about 0.459. For a full colour of (200, 100, 50) the filter gives red 81.89
  // + 53.64 + 2.71 = 138.24, and the overlay leaves about 63.4 of it.
  const double keep = 1 - 0x8A / 255.0;  // what the idle overlay leaves
  int compared = 0;
  for (QPointF p : {QPointF(150, 50), QPointF(60, 30), QPointF(240, 70), QPointF(100, 80)}) {
    // Both tiles are 100 high and stacked, so 100 further down lies the same spot of the picture.
    const QColor full = t.h.pixel(p), idle = t.h.pixel(p + QPointF(0, 100));
    const double rgb[3] = {double(full.red()), double(full.green()), double(full.blue())};
    const int got[3] = {idle.red(), idle.green(), idle.blue()};
    for (int k = 0; k < 3; ++k) {
      const double want = (m[k][0] * rgb[0] + m[k][1] * rgb[1] + m[k][2] * rgb[2]) * keep;
      // The margin of 3 allows for rounding, as the input was already read as whole numbers and
      // the result is rounded again when drawn.
      EXPECT_NEAR(got[k], want, 3) << "channel " << k << " at " << p.x() << "," << p.y();
    }
    ++compared;
  }
  EXPECT_EQ(compared, 4);
  // Taken after the idle tile was painted, so the first filtering is already counted and any
  // further one would raise the number.
  const std::uint64_t filtered = paint::saturate_count();
  t.show(both(), 300);  // built and painted again
  t.h.step(3);
  EXPECT_EQ(paint::saturate_count(), filtered) << "redrawn frames reuse the filtered picture";
}

TEST(ImagedToggleButtonPaint, AChangeOfPictureKeepsTheOldOneUntilTheNewDecodes) {
  StyleScope scope("fancy");
  TileHarness t;
  auto loader = std::make_shared<paint::ImageLoader>();
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope(paint::image_loader_slot(), loader);
  // Both pictures use the same size and full colour, so between the two mounts only the path
  // changes.
  auto tile = [](const char* path) {
    return imaged_toggle_button(Value::map({{"image-asset"_kw, path}, {"as-hovered?"_kw, true}, {"height"_kw, 100}}));
  };
  t.show(tile("assets/images/volcano.png"), 300);
  ASSERT_TRUE(decoded(t, *loader, "assets/images/volcano.png"));
  t.h.step(2);
  const QPointF p(150, 50);
  const QColor before = t.h.pixel(p);
  // Proves that a picture is on screen. Without this, an empty tile would look the same before and
  // after and the test would pass.
  EXPECT_NE(before, qcolor(visual_style::panel_background()));
  t.show(tile("assets/images/tundra.png"), 300);
  // Read right after the new tile is shown, without waiting for the loader in between.
  EXPECT_EQ(t.h.pixel(p), before) << "no empty frame while the new picture decodes";
  ASSERT_TRUE(decoded(t, *loader, "assets/images/tundra.png"));
  t.h.step(2);
  EXPECT_NE(t.h.pixel(p), before);
}

// The styles treat a given text style in opposite ways. The fancy one overwrites its colour and
// weight and keeps its size; the simple one keeps all of it and adds only the shadows. A missing
// or nil "selected?" gives the colour of a selected label; only false gives the dimmer one.
TEST(ImagedToggleLabel, ColourWeightAndShadowsPerStyle) {
  const Value soft = Value::vector(
      {Value::map({{"color"_kw, 0xFF000000}, {"offset"_kw, Value::vector({0.0, 0.0})}, {"blur"_kw, 4.0}})});
  // Differs from the defaults in colour, weight and size, so each expected map shows which of the
  // three survived.
  const Value own = Value::map({{"color"_kw, 0xFF112233}, {"weight"_kw, 300}, {"size"_kw, 20}});
  struct Case {
    const char* style;
    Value props;
    Value expected;
  };
  const Case cases[] = {
      {"fancy", Value::map({{"text"_kw, "Forest"}}),
       Value::map({{"size"_kw, 16.0}, {"color"_kw, 0xFFFFF6E0}, {"weight"_kw, 500}, {"shadows"_kw, soft}})},
      {"fancy", Value::map({{"text"_kw, "Forest"}, {"selected?"_kw, false}}),
       Value::map({{"size"_kw, 16.0}, {"color"_kw, 0xFFE6E8EC}, {"weight"_kw, 500}, {"shadows"_kw, soft}})},
      {"fancy", Value::map({{"text"_kw, "Forest"}, {"text-style"_kw, own}}),
       Value::map({{"color"_kw, 0xFFFFF6E0}, {"weight"_kw, 500}, {"size"_kw, 20}, {"shadows"_kw, soft}})},
      {"simple", Value::map({{"text"_kw, "Forest"}, {"selected?"_kw, Value()}}),
       Value::map({{"size"_kw, 16.0},
                   {"color"_kw, std::int64_t{themes::text_primary.argb}},
                   {"weight"_kw, 600},
                   {"shadows"_kw, app::styles::styles::black_outline_shadows()}})},
      {"simple", Value::map({{"text"_kw, "Forest"}, {"selected?"_kw, false}}),
       Value::map({{"size"_kw, 16.0},
                   {"color"_kw, std::int64_t{themes::text_secondary.argb}},
                   {"weight"_kw, 600},
                   {"shadows"_kw, app::styles::styles::black_outline_shadows()}})},
      {"simple", Value::map({{"text"_kw, "Forest"}, {"text-style"_kw, own}, {"selected?"_kw, false}}),
       own.assoc("shadows"_kw, app::styles::styles::black_outline_shadows())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + edn::print(c.props));
    StyleScope scope(c.style);
    ControlHarness h;
    h.show(imaged_toggle_button_label(c.props), 300, false);
    const RenderNode* t = h.find("text");
    EXPECT_EQ(t->element().prop("text"_kw), Value("Forest"));
    // The complete style is compared, so a stray extra entry would fail too.
    EXPECT_EQ(t->element().prop("style"_kw), c.expected);
  }
}

TEST(ImagedToggleLabel, IconEmptyTextAndEllipsis) {
  StyleScope scope("simple");
  ControlHarness h;
  // No text is given: the label must still make a text node, with an empty string, beside the
  // icon.
  h.show(imaged_toggle_button_label(Value::map({{"icon"_kw, "music_note"}, {"icon-size"_kw, 20}})), 300, false);
  const auto texts = h.all("text");
  ASSERT_EQ(texts.size(), 2u) << "the icon's glyph and the empty label";
  EXPECT_EQ(texts[1]->element().prop("text"_kw), Value(""));
  EXPECT_EQ(ControlHarness::rect(h.find("sized-box")).size(), QSizeF(20, 20));
  // The icon takes the primary text colour, like a label without "selected?".
  EXPECT_EQ(color_from(texts[0]->element().prop("style"_kw).get("color"_kw)), qcolor(themes::text_primary));
  // The icon takes 20 and the gap 6, so the text starts at 26.
  EXPECT_EQ(ControlHarness::rect(texts[1]).left(), 26) << "6 after the icon";

  h.show(imaged_toggle_button_label(Value::map({{"text"_kw, "A very long location name that cannot fit in the room"}})),
         120, false);
  const RenderNode* t = h.find("text");
  EXPECT_LE(ControlHarness::rect(t).width(), 120);
  // At the default size of 16 two lines would need about 32, so a height below 30 leaves room for
  // only one.
  EXPECT_LT(ControlHarness::rect(t).height(), 30) << "one line";
  EXPECT_EQ(t->element().prop("max-lines"_kw), Value(1));
  EXPECT_TRUE(t->element().flag("ellipsis"_kw));
}

}  // namespace imaged_toggle_button_test
}  // namespace zorva::ui::composites::general
