// The settings sections' elements offscreen on the fake clock: the category panel's header, body
// and divider, and its tap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/features/settings_categories.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;

std::vector<std::string> texts_of(const ui::testing::UiHarness& h) {
  std::vector<std::string> out;
  for (const RenderNode* n : h.find_all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
  return out;
}

TEST(CategoryPanel, TheBodyShowsOnlyWhileSelectedAndTheHeaderTapsOnlyWithAnAction) {
  ui::testing::UiHarness h({400, 300});
  PointerRouter router(h.surface());
  int taps = 0;
  const Value on_select = make_fn("select", [&](std::span<const Value>) {
    ++taps;
    return Value();
  });
  const Value body = sized_box(100, 40, Element()).with_key("body").value();
  struct Row {
    const char* name;
    Value props;
    bool body_shown;
    int taps_after;
  };
  const std::vector<Row> rows = {
      {"collapsed", Value::map({{"category"_kw, "help-feedback"_kw}, {"on-select"_kw, on_select}, {"body"_kw, body}}), false, 1},
      {"expanded", Value::map({{"category"_kw, "help-feedback"_kw}, {"selected?"_kw, true}, {"on-select"_kw, on_select}, {"body"_kw, body}}),
       true, 2},
      {"without an action", Value::map({{"category"_kw, "help-feedback"_kw}, {"selected?"_kw, true}, {"body"_kw, body}}), true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    h.mount(align(Alignment::top_left(), sized_box(400, std::nullopt, category_panel(row.props))));
    h.step();
    EXPECT_EQ(texts_of(h).front(), "Help & Feedback");
    EXPECT_EQ(h.find_key("body") != nullptr, row.body_shown);
    const QPointF header = ui::testing::UiHarness::rect(h.find("text"_kw)).center();
    router.press(header);
    router.release(header);
    h.step();
    EXPECT_EQ(taps, row.taps_after);
  }
}

}  // namespace
}  // namespace zorva::ui::features::settings
