// The usage-metrics screen's parts for a given state, without a backend: which tab the period and
// lookback rows mark, the control beside them, the load button's two forms, and the status area's
// card for each status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/state/admin_metrics.h"
#include "core/edn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/overlay.h"
#include "ui/views/admin_metrics.h"

namespace zorva::ui::views::admin_metrics {
namespace admin_metrics_view_test {

using namespace literals;
namespace metrics = app::state::admin_metrics;
namespace styles = app::styles::styles;

// One instance holds one mounted tree. The tests build a new one for each case, so no case can see
// widgets left over from the one before. The two query methods read the mounted tree rather than
// the state, so they report what was really built.
struct Shown {
  ui::testing::UiHarness h{{1280, 800}};

  void show(Element e) { h.mount(overlay_host(align(Alignment::top_left(), std::move(e)))); }
  // Texts come back in the order find_all yields them, duplicates included. The status test
  // compares the whole list, so both order and extra texts matter there.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const RenderNode* n : h.find_all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
    return out;
  }
  // The labels of the tabs drawn selected.
  std::vector<std::string> selected_tabs() const {
    std::vector<std::string> out;
    for (const RenderNode* box : h.find_all("decorated-box"_kw)) {
      // A tab counts as selected only by its look: its box must carry the same decoration the
      // style function gives for a selected tab. Another box drawn with that decoration would be
      // counted too.
      if (!(Decoration::from(box->element().prop("decoration"_kw)) == styles::segmented_tab_decoration(true))) continue;
      for (const RenderNode* t : h.find_all("text"_kw)) {
        // Walking up the parents finds texts at any depth inside the box, so the label need not be
        // its direct child.
        for (const RenderNode* p = t; p != nullptr; p = p->parent())
          if (p == box) out.emplace_back(t->element().prop("text"_kw).as_string());
      }
    }
    return out;
  }
};

// The changes are laid over an initial state anchored at 2026-01-05. Keys not named keep their
// initial value, "{}" gives the plain initial state, and a key given as nil, like :date in the
// month case, blanks the stored value.
Value state_with(const char* changes) { return merge(metrics::initial_state("2026-01-05"), edn::read(changes)); }

TEST(AdminMetricsView, PeriodControlsFollowTheState) {
  using V = std::vector<std::string>;
  // The selected labels must match exactly and in order, while shown lists texts that must be
  // there among others.
  struct Case {
    const char* changes;
    V selected;
    V shown;  // texts that must be present
  };
  // When lookback is on, the first selected label is the period tab and the second its lookback
  // row. An amount of 1.5 hours still marks "1 hour", and the unknown period :day falls back to
  // Week.
  const Case cases[] = {
      {"{}", {"Week"}, {"Anchor date: 2026-01-05", "Load report"}},
      {"{:period :month :mode :month :date nil}", {"Month"}, {"Anchor date: "}},
      {"{:period :lookback :mode :lookback}", {"Lookback", "7 days"}, {"1 hour", "1 month"}},
      {"{:period :lookback :lookback-amount 24 :lookback-unit :hour}", {"Lookback", "24 hours"}, {}},
      {"{:period :lookback :lookback-amount 1.5 :lookback-unit :hour}", {"Lookback", "1 hour"}, {}},
      {"{:period :range :mode :range}", {"Range"}, {"Load report"}},
      {"{:period :day}", {"Week"}, {"Anchor date: 2026-01-05"}},
      {"{:status :loading}", {"Week"}, {"Loading..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    Shown s;
    s.show(sized_box(1200, std::nullopt, controls(state_with(c.changes))));
    EXPECT_EQ(s.selected_tabs(), c.selected);
    const std::vector<std::string> texts = s.texts();
    // The search is for an equal string, not a part of one, so "Anchor date: " in the month case
    // passes only when nothing follows the colon.
    for (const std::string& t : c.shown) EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  }
  // The range fields: labelled, hinted, and starting from the stored texts.
  Shown s;
  // The stored text is not a valid date on purpose: the field must start from it unchanged, with "
  // & x" kept. The other end of the range is left unset.
  s.show(sized_box(1200, std::nullopt, controls(state_with(R"({:period :range :range-from "2026-01-01 & x"})"))));
  std::vector<std::string> fields;
  for (const RenderNode* f : s.h.find_all("text-field"_kw)) {
    const Value p = f->element().props();
    // Printing the three props as one EDN vector keeps nil and an empty string apart, so the To
    // field must really start from "" and not from a missing value.
    fields.push_back(edn::print(Value::vector({p.get("label"_kw), p.get("hint"_kw), p.get("initial-text"_kw)})));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{R"x(["From (UTC)" "YYYY-MM-DD" "2026-01-01 & x"])x",
                                              R"x(["To (UTC)" "YYYY-MM-DD" ""])x"}));
}

TEST(AdminMetricsView, StatusAreaShowsOneCardPerOutcome) {
  using V = std::vector<std::string>;
  struct Case {
    const char* changes;
    V texts;
  };
  // An unknown status gets the same card as the initial state. A success without a report shows
  // the empty-period card. Forbidden uses fixed wording and ignores the stored message, while an
  // error shows its message as plain text, tags included, or a general hint when there is no
  // message.
  const Case cases[] = {
      {"{}",
       {"Ready to load", "Choose a period and load the administrator usage report.",
        "Reports are calculated from the authoritative backend usage events."}},
      {"{:status :something-else}",
       {"Ready to load", "Choose a period and load the administrator usage report.",
        "Reports are calculated from the authoritative backend usage events."}},
      {"{:status :loading}", {"Loading usage metrics..."}},
      {"{:status :success}",
       {"No usage events", "The selected period has no recorded metrics.", "Try another week or month."}},
      {"{:status :forbidden :error {:code :forbidden :message \"Stored.\"}}",
       {"Access restricted", "This account is not configured as an administrator.",
        "Ask an administrator to add your account to the usage metrics allowlist."}},
      {"{:status :error :error {:code :bad :message \"<b>Range</b> is wrong.\"}}",
       {"Metrics unavailable", "The report could not be loaded.", "<b>Range</b> is wrong."}},
      {"{:status :error :error {:code :http-request-timeout :method :get}}",
       {"Metrics unavailable", "The report could not be loaded.", "Try refreshing the report."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    Shown s;
    s.show(sized_box(1200, std::nullopt, status_content(state_with(c.changes))));
    // The whole list is compared, so a second card or a leftover line from another status fails
    // the case.
    EXPECT_EQ(s.texts(), c.texts);
  }
}

}  // namespace admin_metrics_view_test
}  // namespace zorva::ui::views::admin_metrics
