// The desktop context panel offscreen over the store: the tabs and the marked one for each role and
// stored index, the hidden chooser stack kept in the tree, Session and Settings opening at once and
// a chooser only once its pictures are ready, and the last of several chooser taps winning.
#include "ui/views/desktop_context_panel.h"

#include "app/state/queries_context.h"
#include "ui/components/general_controls_support.h"
#include "ui/composites/context_option_images.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/stack.h"
#include "ui/views/context_option_values.h"
#include "ui/views/session_view_support.h"

namespace zorva::ui::views::session {
namespace desktop_context_panel_test {

using namespace std::chrono_literals;
using components::general::testing::decoration_of;
using testing::SessionViewTest;
using ui::testing::UiHarness;
using Strings = std::vector<std::string>;

struct ContextPanel : SessionViewTest {
  UiHarness h{{360, 720}};
  SlotScope<app::async_ui::FrameScheduler*> frames{app::async_ui::frame_scheduler_slot(), &h.surface()};

  void show(const Value& authority) {
    h.mount(desktop_session_context_panel(authority));
    h.step(2);
  }
  // The tab labels in order, and the position of the marked one (-1: none).
  std::pair<Strings, int> tabs() const {
    Strings labels;
    int marked = -1;
    for (RenderNode* n : h.find_all("decorated-box"_kw)) {
      const Decoration d = decoration_of(n);
      if (d.borders[3].width != 2) continue;
      if (d.borders[3].color.alpha() > 0) marked = static_cast<int>(labels.size());
      RenderNode* label =
          UiHarness::find_in(n, [](const RenderNode& r) { return r.element().kind_name() == "text"_kw; });
      labels.emplace_back(label ? label->element().prop("text"_kw).as_string() : "");
    }
    return {labels, marked};
  }
  std::vector<RenderNode*> tab_boxes() const {
    std::vector<RenderNode*> out;
    for (RenderNode* n : h.find_all("decorated-box"_kw))
      if (decoration_of(n).borders[3].width == 2) out.push_back(n);
    return out;
  }
  // Whether the node keyed `key` is in the tree, and whether it is shown (no offstage above it).
  std::pair<bool, bool> presence(const Value& key) const {
    RenderNode* n = h.find_key(key);
    if (n == nullptr) return {false, false};
    for (const RenderNode* p = n; p != nullptr; p = p->parent())
      if (p->element().kind_name() == "offstage"_kw && p->element().prop("offstage"_kw).truthy()) return {true, false};
    return {true, true};
  }
  Value stored_tab() const { return app::state::queries::ui_value("ui/context-tab"_kw, Value()); }
};

TEST_F(ContextPanel, TabsAndSelectionForEachRoleAndStoredIndex) {
  struct Case {
    const char* name;
    Value authority;
    Value stored;  // nil: nothing stored (0 by default)
    Strings labels;
    int marked;
    const char* body;  // "mood", "location", "scene", "session" or "settings"
  };
  const Strings all = {"Mood", "Location", "Scene", "Session", "Settings"};
  const Strings collaborative = {"Mood", "Location", "Session", "Settings"};
  const Strings read_only = {"Session", "Settings"};
  const std::vector<Case> cases = {
      {"host, nothing stored", testing::host_authority(), Value(), all, 0, "mood"},
      {"host on Location", testing::host_authority(), Value(1), all, 1, "location"},
      {"host on Scene", testing::host_authority(), Value(2), all, 2, "scene"},
      {"host on Settings", testing::host_authority(), Value(4), all, 4, "settings"},
      {"host with a stored 7", testing::host_authority(), Value(7), all, 3, "session"},
      {"host with a stored -1", testing::host_authority(), Value(-1), all, 3, "session"},
      {"host with a stored text", testing::host_authority(), Value("2"), all, 3, "session"},
      {"collaborator on Settings", testing::collaborator_authority(), Value(4), collaborative, 3, "settings"},
      {"collaborator on Scene sees Session", testing::collaborator_authority(), Value(2), collaborative, 2, "session"},
      {"collaborator on Location", testing::collaborator_authority(), Value(1), collaborative, 1, "location"},
      {"member on Mood sees Session", testing::member_authority(), Value(0), read_only, 0, "session"},
      {"member on Settings", testing::member_authority(), Value(4), read_only, 1, "settings"},
      {"no authority", Value(), Value(3), read_only, 0, "session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::state::transactions::set_ui_many(Value::map({{"ui/context-tab"_kw, c.stored.is_nil() ? Value(0) : c.stored}}));
    show(c.authority);
    const auto [labels, marked] = tabs();
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(marked, c.marked);
    const std::string body = c.body;
    const bool chooser = body == "mood" || body == "location" || body == "scene";
    // The choosers are always in the tree; only the chosen one shows, and none while another tab does.
    for (const char* k : {"mood", "location", "scene"}) {
      const auto [present, shown] = presence(Value::keyword(std::string(k) + "-chooser"));
      EXPECT_TRUE(present) << k;
      EXPECT_EQ(shown, chooser && body == k) << k;
    }
    EXPECT_EQ(presence("choosers"_kw).second, chooser);
    EXPECT_EQ(h.find_key("session-tab"_kw) != nullptr, body == "session");
    EXPECT_EQ(h.find_key("settings-tab"_kw) != nullptr, body == "settings");
    EXPECT_EQ(stored_tab(), c.stored.is_nil() ? Value(0) : c.stored) << "the stored index is never rewritten";
  }
}

// Whatever the Session tab draws lies 16 inside the area under the tab bar, in both styles.
TEST_F(ContextPanel, TheSessionTabIsInsetOnEverySide) {
  for (const char* style : {"fancy", "simple"}) {
    set_ui((std::string("{:ui/context-tab 3 :ui/visual-style :") + style + "}").c_str());
    show(testing::host_authority());
    RenderNode* tab = h.find_key("session-tab"_kw);
    ASSERT_NE(tab, nullptr) << style;
    const QRectF area = UiHarness::rect(tab);
    QRectF drawn;
    UiHarness::find_in(tab, [&](const RenderNode& n) {
      const Value kind = n.element().kind_name();
      if (kind == "text"_kw || kind == "decorated-box"_kw || kind == "colored-box"_kw || kind == "multi-line-border"_kw)
        drawn |= UiHarness::rect(&n);
      return false;
    });
    ASSERT_FALSE(drawn.isEmpty()) << style;
    EXPECT_GE(drawn.left(), area.left() + 16) << style;
    EXPECT_GE(drawn.top(), area.top() + 16) << style;
    EXPECT_LE(drawn.right(), area.right() - 16) << style;
    EXPECT_LE(drawn.bottom(), area.bottom() - 16) << style;
  }
}

// At the narrowest and widest panels the five labels keep apart: scaled down to their share,
// each stays inside its own tab with room on both sides.
TEST_F(ContextPanel, TabLabelsKeepApartAtEveryPanelWidth) {
  for (const double width : {300.0, 360.0}) {
    h.mount(align(Alignment::top_left(), sized_box(width, 720,
                                                   app::styles::visual_style::context_panel(
                                                       desktop_session_context_panel(testing::host_authority())))));
    h.step(2);
    const std::vector<RenderNode*> boxes = tab_boxes();
    ASSERT_EQ(boxes.size(), 5u) << width;
    for (RenderNode* box : boxes) {
      RenderNode* label =
          UiHarness::find_in(box, [](const RenderNode& r) { return r.element().kind_name() == "text"_kw; });
      ASSERT_NE(label, nullptr);
      const QRectF tab = UiHarness::rect(box), text = UiHarness::rect(label);
      EXPECT_GE(text.left(), tab.left() + 4 - 1e-6) << width << " " << label->element().prop("text"_kw).as_string();
      EXPECT_LE(text.right(), tab.right() - 4 + 1e-6) << width << " " << label->element().prop("text"_kw).as_string();
    }
  }
}

TEST_F(ContextPanel, SessionAndSettingsOpenAtOnceAChooserOnlyOnceItsPicturesAreReady) {
  set_ui("{:ui/context-tab 4}");
  show(testing::host_authority());
  auto tap_tab = [&](int position) {
    PointerRouter& r = router(h);
    const QPointF p = UiHarness::rect(tab_boxes().at(position)).center();
    r.press(p);
    r.release(p);
  };
  tap_tab(3);
  EXPECT_EQ(stored_tab(), Value(3)) << "Session at once";
  tap_tab(4);
  EXPECT_EQ(stored_tab(), Value(4)) << "Settings at once";

  // The catalog is empty, so the Location tab offers the fallback list; its pictures are not
  // prepared yet.
  const Value locations = Value::vector({"Unspecified"});
  ASSERT_FALSE(composites::general::is_context_option_images_ready(locations));
  tap_tab(1);
  EXPECT_EQ(stored_tab(), Value(4)) << "the chooser waits for its pictures";
  h.step();
  EXPECT_EQ(stored_tab(), Value(4));
  ASSERT_TRUE(h.loop().pump_until([&] { return composites::general::is_context_option_images_ready(locations); }, 60s));
  h.step(3);
  EXPECT_EQ(stored_tab(), Value(1));
  const auto [labels, marked] = tabs();
  EXPECT_EQ(marked, 1);
  EXPECT_TRUE(presence("location-chooser"_kw).second);

  // Ready pictures open their tab during the tap.
  tap_tab(3);
  tap_tab(1);
  EXPECT_EQ(stored_tab(), Value(1));
}

TEST_F(ContextPanel, OfTwoChooserTapsWhilePicturesLoadTheLastWins) {
  set_ui("{:ui/context-tab 3}");
  show(testing::host_authority());
  auto tap_tab = [&](int position) {
    PointerRouter& r = router(h);
    const QPointF p = UiHarness::rect(tab_boxes().at(position)).center();
    r.press(p);
    r.release(p);
  };
  tap_tab(0);
  tap_tab(2);
  const Value scenes = Value::vector({"No Scene"});
  const Value moods = app::state::queries::subscribe_to_catalog_moods(default_moods())->value();
  ASSERT_TRUE(h.loop().pump_until(
      [&] {
        return composites::general::is_context_option_images_ready(scenes) &&
               composites::general::is_context_option_images_ready(moods);
      },
      60s));
  h.step(5);
  EXPECT_EQ(stored_tab(), Value(2));
  EXPECT_TRUE(presence("scene-chooser"_kw).second);
  EXPECT_FALSE(presence("mood-chooser"_kw).second);
}

}  // namespace desktop_context_panel_test
}  // namespace zorva::ui::views::session
