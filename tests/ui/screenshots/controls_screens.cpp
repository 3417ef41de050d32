// The general controls side by side in the fancy and the simple style: pill buttons in every
// variant and state, option lists flat and grouped, the basic blocks, switches and labeled
// switches, the dropdown button, the member list with a pending request and an open display
// editor, tabs and playback circle buttons; and the mobile side sheet on the mobile canvas.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_display_colors.h"
#include "ui/components/general_display_editor.h"
#include "ui/components/general_dropdown.h"
#include "ui/components/general_members.h"
#include "ui/components/general_mobile.h"
#include "ui/components/general_option_lists.h"
#include "ui/components/general_switches.h"
#include "ui/components/general_tabs.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace general = components::general;
namespace basics = basics::general;
namespace visual_style = app::styles::visual_style;

// One function value is kept for the whole process and shared by the controls as their handler; it
// ignores its arguments and returns nil, so pressing anything changes nothing.
Value noop() {
  static const Value fn = make_fn("screenshot-noop", [](std::span<const Value>) { return Value(); });
  return fn;
}

// The column takes only the height its children need. `cross` becomes a keyword, and callers pass
// "stretch" when children should fill the width instead of keeping their own.
Value min_column(const char* cross = "start") {
  return Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, Value::keyword(cross)}});
}
Value min_row() { return Value::map({{"main-size"_kw, "min"_kw}}); }
// Only the height is fixed and the width is left open; hgap below is the same with the two
// swapped, so gap belongs in columns and hgap in rows.
Element gap(double h) { return sized_box(std::nullopt, h); }
Element hgap(double w) { return sized_box(w, std::nullopt); }

Element caption(const std::string& s) {
  return text(
      s, Value::map(
             {{"style"_kw,
               Value::map({{"size"_kw, 11}, {"color"_kw, app::styles::color_int(app::styles::themes::text_muted)}})}}));
}

// `panel` built once in each style (the controls read the style while they are built), fancy on
// the left and simple on the right.
Element both_styles(const std::function<Element()>& panel) {
  std::vector<Element> halves;
  for (const char* style : {"fancy", "simple"}) {
    // The style is shared state, so it must be set in a statement before the one that calls
    // panel(); controls built earlier would take the style of the previous half.
    visual_style::sync(style);
    // Both halves are expanded, so they split the row evenly: on a 1280 canvas each gets 640, and
    // the padding of 20 on each side leaves 600 for the panel. The fixed widths in the panels
    // below are chosen against that room.
    halves.push_back(
        expanded(padding(Insets::all(20), column({caption(style), gap(12), panel()}, min_column("stretch")))));
  }
  // Puts the shared style back to fancy, because the loop ends on simple and whatever is built
  // next would otherwise inherit it.
  visual_style::sync("fancy");
  return colored_box(app::styles::qcolor(app::styles::themes::bg_primary),
                     row(std::move(halves), Value::map({{"cross-align"_kw, "start"_kw}})));
}

// The slate comes first in the stack so that it lies under the child, and it fills whatever area
// the stack takes.
Element on_slate(Element child) { return stack({positioned_fill(widgets::SlateFill()), std::move(child)}); }

// Each pill made here gets a handler, replacing one already in the options, so the disabled and
// loading looks come from their own flags and not from a lacking on-press.
Element pill(Value options) { return general::pill_button(options.assoc("on-press"_kw, noop())); }

// The items are taken by value and moved into the row, each followed by a gap of 10, the last one
// included. The row is shrunk to its content, so the trailing gap shows only as empty space at the
// end.
Element labelled_row(const char* name, std::vector<Element> items) {
  std::vector<Element> children;
  for (Element& e : items) {
    children.push_back(std::move(e));
    children.push_back(hgap(10));
  }
  return column({caption(name), gap(6), row(std::move(children), min_row()), gap(14)}, min_column());
}

// Besides the plain variants, some pills cover edge cases: no variant at all, explicit bg and fg
// colours, a :loading? that is the string "yes" and not a boolean, a close mark with its own
// handler, and a long label held to 160 so that it cannot take its natural width.
Element buttons() {
  return column(
      {labelled_row("variants", {pill(Value::map({{"label"_kw, "Primary"}, {"variant"_kw, "primary"_kw}})),
                                 pill(Value::map({{"label"_kw, "Secondary"}, {"variant"_kw, "secondary"_kw}})),
                                 pill(Value::map({{"label"_kw, "Danger"}, {"variant"_kw, "danger"_kw}})),
                                 pill(Value::map({{"label"_kw, "No variant"}}))}),
       labelled_row(
           "framed primary, compact",
           {pill(Value::map({{"label"_kw, "Framed"}, {"variant"_kw, "primary"_kw}, {"framed?"_kw, true}})),
            pill(Value::map(
                {{"label"_kw, "Compact"}, {"variant"_kw, "primary"_kw}, {"framed?"_kw, true}, {"compact?"_kw, true}})),
            pill(Value::map({{"label"_kw, "Compact"}, {"variant"_kw, "secondary"_kw}, {"compact?"_kw, true}})),
            pill(Value::map({{"label"_kw, "Own fill"}, {"bg"_kw, 0xFF5B3A8A}, {"fg"_kw, 0xFFFFFFFF}}))}),
       labelled_row(
           "loading, disabled",
           {pill(Value::map({{"label"_kw, "Saving"}, {"variant"_kw, "primary"_kw}, {"loading?"_kw, true}})),
            pill(Value::map({{"label"_kw, "Saving"}, {"variant"_kw, "secondary"_kw}, {"loading?"_kw, true}})),
            pill(Value::map({{"label"_kw, "Busy"}, {"variant"_kw, "secondary"_kw}, {"loading?"_kw, "yes"}})),
            pill(Value::map({{"label"_kw, "Disabled"}, {"variant"_kw, "danger"_kw}, {"disabled?"_kw, true}}))}),
       labelled_row("close mark, long label in 160, primary button",
                    {pill(Value::map({{"label"_kw, "Harbour"},
                                      {"variant"_kw, "secondary"_kw},
                                      {"compact?"_kw, true},
                                      {"trailing-on-press"_kw, noop()}})),
                     pill(Value::map({{"label"_kw, "Rain"}, {"trailing-on-press"_kw, noop()}})),
                     sized_box(160, std::nullopt,
                               pill(Value::map({{"label"_kw, "The lantern-lit harbour of the drowned kings"},
                                                {"variant"_kw, "secondary"_kw}}))),
                     general::primary_button(
                         Value::map({{"label"_kw, "Join session"}, {"compact?"_kw, true}, {"on-press"_kw, noop()}}))})},
      min_column());
}

Element option_lists() {
  // Items carry their own :idx, here 3 before 0, so it disagrees with their order on screen. With
  // selected-index 0, matching by :idx marks Harbour while counting rows would mark Calm, so the
  // picture tells the two apart. The middle section is empty on purpose, to show a header without
  // items.
  const Value sections = Value::vector(
      {Value::map(
           {{"header"_kw, "Moods"}, {"items"_kw, Value::vector({Value::map({{"idx"_kw, 3}, {"label"_kw, "Calm"}})})}}),
       Value::map({{"header"_kw, "Places (none yet)"}, {"items"_kw, Value::vector({})}}),
       Value::map({{"header"_kw, "Scenes"},
                   {"items"_kw, Value::vector({Value::map({{"idx"_kw, 0}, {"label"_kw, "Harbour"}})})}})});
  // Both lists are expanded around a gap of 20, which gives each 290 of the 600 in a half. The
  // flat list combines a selection, index 2 or "Eerie", with the loading state.
  return row(
      {expanded(general::option_list(Value::map({{"options"_kw, Value::vector({"Calm", "Tense", "Eerie", "Joyful"})},
                                                 {"selected-index"_kw, 2},
                                                 {"loading?"_kw, true},
                                                 {"on-select"_kw, noop()}}))),
       hgap(20),
       expanded(general::grouped_option_list(
           Value::map({{"sections"_kw, sections}, {"selected-index"_kw, 0}, {"on-select"_kw, noop()}})))},
      Value::map({{"cross-align"_kw, "start"_kw}}));
}

Element basic_blocks() {
  const Value white = Value::map({{"color"_kw, 0xFFFFFFFF}, {"size"_kw, 15}, {"weight"_kw, 600}});
  // The width of 180 is what makes the text overflow; in a wider box the line limit would not come
  // into play. The same holds for the two-line label.
  Element one_line = sized_box(
      180, std::nullopt,
      basics::outlined_label("One line only, cut at the edge of its box", white, Value::map({{"max-lines"_kw, 1}})));
  Element two_lines = sized_box(180, std::nullopt,
                                basics::outlined_label("Two lines at most, the rest of this text is dropped", white,
                                                       Value::map({{"max-lines"_kw, 2}})));
  Element labels =
      column({basics::outlined_label("Outlined over the slate", white), std::move(one_line), std::move(two_lines)},
             min_column());
  // The blocks are gathered in a vector because the two message helpers each return a list of
  // elements, which the loops below splice straight into this column rather than nesting.
  std::vector<Element> blocks = {
      basics::shell_title(
          Value::map({{"title"_kw, "Administration"}, {"subtitle"_kw, "Sessions, backends and load tests"}})),
      gap(12),
      sized_box(std::nullopt, 110, on_slate(padding(Insets::all(8), std::move(labels)))),
      gap(12),
      basics::divider(),
  };
  for (Element& e : basics::diagnostic_message("Room code not found.")) blocks.push_back(std::move(e));
  for (Element& e : basics::info_message("Waiting for the host to let you in.")) blocks.push_back(std::move(e));
  blocks.push_back(gap(12));
  // The card takes its child inside a Value map, so the button is handed over through value() and
  // not as an Element.
  const Element export_button =
      general::pill_button(Value::map({{"label"_kw, "Export"}, {"compact?"_kw, true}, {"on-press"_kw, noop()}}));
  blocks.push_back(basics::section_card(Value::map(
      {{"title"_kw, "Sessions"}, {"subtitle"_kw, "Open and closed this week"}, {"child"_kw, export_button.value()}})));
  return column(std::move(blocks), min_column("stretch"));
}

Element switches() {
  // Every switch gets a handler through these two helpers, so whether it looks usable depends on
  // :enabled? alone.
  auto sw = [](Value o) { return general::switch_fn(o.assoc("on-changed"_kw, noop())); };
  auto labeled = [](Value o) { return general::labeled_switch(o.assoc("on-changed"_kw, noop())); };
  // The third and fourth switches leave :enabled? out instead of setting it to false: for switches
  // a missing flag counts as disabled. The dropdown button in dropdowns() has the opposite
  // default.
  Element plain_switches =
      labelled_row("on, off, disabled on, disabled off, own colour",
                   {sw(Value::map({{"value"_kw, true}, {"enabled?"_kw, true}})),
                    sw(Value::map({{"value"_kw, false}, {"enabled?"_kw, true}})), sw(Value::map({{"value"_kw, true}})),
                    sw(Value::map({{"value"_kw, false}})),
                    sw(Value::map({{"value"_kw, true}, {"enabled?"_kw, true}, {"color"_kw, 0xFFE04080}}))});
  Element compact = labeled(Value::map({{"label"_kw, "Compact, 210 wide"},
                                        {"value"_kw, false},
                                        {"enabled?"_kw, true},
                                        {"compact?"_kw, true},
                                        {"label-width"_kw, 210}}));
  Element outlined = labeled(Value::map({{"label"_kw, "Outlined: show proposed changes before applying them"},
                                         {"outlined?"_kw, true},
                                         {"value"_kw, true},
                                         {"enabled?"_kw, true}}));
  // This one also has no :enabled?, so it shows the plain long label in the disabled state, beside
  // the enabled outlined one.
  Element plain =
      labeled(Value::map({{"label"_kw, "Plain: show proposed changes before applying them"}, {"value"_kw, false}}));
  // The column stretches its children, which suits the two switches meant to fill the row. The
  // others sit in an align at the left edge, which loosens that constraint; without it the 260
  // boxes and the compact switch would be pulled to the full width.
  return column(
      {std::move(plain_switches),
       labeled(Value::map(
           {{"label"_kw, "Auto-advance scenes (fills the row)"}, {"value"_kw, true}, {"enabled?"_kw, true}})),
       labeled(Value::map(
           {{"label"_kw, "Applying (loading)"}, {"value"_kw, true}, {"enabled?"_kw, true}, {"loading?"_kw, true}})),
       gap(8), align(Alignment{-1, 0}, std::move(compact)), gap(8),
       align(Alignment{-1, 0}, sized_box(260, std::nullopt, on_slate(std::move(outlined)))), gap(8),
       align(Alignment{-1, 0}, sized_box(260, std::nullopt, std::move(plain)))},
      min_column("stretch"));
}

Element dropdowns() {
  auto dd = [](Value o) { return general::selection_list_dropdown_button(o.assoc("on-press"_kw, noop())); };
  // The first two buttons omit :enabled? and are drawn as enabled; only an explicit false
  // disables. Open and enabled are varied separately, giving all four combinations in one row.
  return column(
      {labelled_row(
           "closed, open, disabled, disabled open",
           {dd(Value::map({{"label"_kw, "Harbour"}})), dd(Value::map({{"label"_kw, "Harbour"}, {"open?"_kw, true}})),
            dd(Value::map({{"label"_kw, "Harbour"}, {"enabled?"_kw, false}})),
            dd(Value::map({{"label"_kw, "Harbour"}, {"enabled?"_kw, false}, {"open?"_kw, true}}))}),
       labelled_row(
           "scale 2, long label, 200 x 60 at 14",
           {dd(Value::map({{"label"_kw, "Scale 2"}, {"scale"_kw, 2}})),
            dd(Value::map({{"label"_kw, "The lantern-lit harbour of the drowned kings"}})),
            dd(Value::map(
                {{"label"_kw, "Night market"}, {"width"_kw, 200}, {"height"_kw, 60}, {"font-size"_kw, 14}}))})},
      min_column());
}

Value members_fixture() {
  // The adjacent literals join into one EDN vector. Each member covers a different row: m-1 is the
  // viewer, m-2 can be managed and has collaborative control, m-3 has a name too long for the row,
  // and m-4 has an empty name and no :collaborative-control? key at all.
  return edn::read(
      "[{:id \"m-1\" :display-name \"Mira (host)\" :self? true :can-manage? false :collaborative-control? false"
      "  :display-color {:hue 220.0 :saturation 0.9 :brightness 0.95}}"
      " {:id \"m-2\" :display-name \"Ash\" :self? false :can-manage? true :collaborative-control? true"
      "  :display-color {:hue 120.0 :saturation 0.9 :brightness 0.9}}"
      " {:id \"m-3\" :display-name \"Nox of the Lantern-lit Harbour and the Drowned Kings' Court\" :self? false "
      ":can-manage? true"
      "  :collaborative-control? false :display-color {:hue 315.0 :saturation 0.35 :brightness 1.0}}"
      " {:id \"m-4\" :display-name \"\" :self? false :can-manage? false :display-color {:hue 25.0 :saturation 0.95 "
      ":brightness 1.0}}]");
}

// The member list of a host editing their own name, with one pending request; in `mobile` form the
// editor shows its name box.
Element member_list(bool mobile) {
  std::vector<Element> rows;
  for (const Value& m : members_fixture().items()) {
    // Only m-1 has :self? true, so one row carries an editor; for the others `editor` stays nil
    // and is passed on that way.
    const bool editing = m.get("self?"_kw).truthy();
    Value editor;
    // The draft "Mira" differs from the stored "Mira (host)", so the editor shows an edit under
    // way. The one unavailable colour equals m-2's display colour, as if another member had
    // already taken it; keep the two in step when changing the fixture.
    if (editing)
      editor = general::member_display_editor(
                   Value::map({{"draft"_kw, "Mira"},
                               {"color"_kw, m.get("display-color"_kw)},
                               {"unavailable-colors"_kw,
                                Value::set({edn::read("{:hue 120.0 :saturation 0.9 :brightness 0.9}")})},
                               {"on-draft-change"_kw, noop()},
                               {"on-color-change"_kw, noop()},
                               {"on-cancel"_kw, noop()},
                               {"mobile?"_kw, mobile}}))
                   .value();
    // The label comes from member_label and not straight from :display-name, so m-4's empty name
    // passes through the same path as the rest.
    rows.push_back(general::member_list_row(Value::map({{"member"_kw, m},
                                                        {"label"_kw, general::member_label(m)},
                                                        {"on-begin-edit"_kw, noop()},
                                                        {"on-kick-member"_kw, noop()},
                                                        {"editor"_kw, editor}})));
  }
  rows.push_back(gap(8));
  rows.push_back(caption("waiting to join"));
  rows.push_back(gap(4));
  rows.push_back(
      general::pending_member_list_row(Value::map({{"member"_kw, edn::read("{:display-name \"Quill\" :id \"jr-1\"}")},
                                                   {"on-approve"_kw, noop()},
                                                   {"on-reject"_kw, noop()}})));
  // The second request has an id but no :display-name, to show how a pending row looks for someone
  // without a name.
  rows.push_back(general::pending_member_list_row(
      Value::map({{"member"_kw, edn::read("{:id \"jr-2\"}")}, {"on-approve"_kw, noop()}, {"on-reject"_kw, noop()}})));
  return column(std::move(rows), min_column("stretch"));
}

Element members() {
  // The lambda runs inside both_styles after the style is set, so is_fancy() differs between the
  // halves: the left shows the desktop editor and the right the mobile one. A single overlay host
  // wraps both halves.
  return overlay_host(both_styles([] { return member_list(!visual_style::is_fancy()); }));
}

Element tabs_and_circles() {
  const Value tabs = Value::vector({"Sessions", "Backends", "Load tests", "Usage", "Errors", "Audit log"});
  // Adds the handler for the transport buttons. The pause button below calls
  // playback_circle_button directly, because it has to appear without one.
  auto circle = [](Value o) { return general::playback_circle_button(o.assoc("on-press"_kw, noop())); };
  // Both halves are on screen together: the simple one gives its sizes as whole numbers, so each
  // button has a transition key of its own.
  const bool fancy = visual_style::is_fancy();
  // 44.0 and 44 are the same size on screen but distinct values, which is all the separate keys
  // need. Giving both halves the same form would make their buttons share a key.
  const Value small = fancy ? Value(44.0) : Value(44);
  // Where an icon size is given it is half the button: 40 in 80, and 26.4 in 52.8. The simple half
  // rounds the last button to 53 but keeps the 26.4 icon.
  Element transport = row(
      {circle(Value::map({{"icon"_kw, "skip_previous"}, {"size"_kw, small}})), hgap(16),
       circle(
           Value::map({{"icon"_kw, "play_arrow"}, {"size"_kw, fancy ? Value(80.0) : Value(80)}, {"icon-size"_kw, 40}})),
       hgap(16), circle(Value::map({{"icon"_kw, "skip_next"}, {"size"_kw, small}})), hgap(16),
       general::playback_circle_button(
           Value::map({{"icon"_kw, "pause"}, {"size"_kw, fancy ? Value(52.8) : Value(53)}, {"icon-size"_kw, 26.4}}))},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
  // The same six tabs appear twice, first free to take their width and then in a box of 300, too
  // narrow for one line. The selection moves from index 1, "Backends", to index 4, "Errors", so
  // that the marked tab differs between the two.
  return column(
      {caption("tabs, the second selected"), gap(6),
       general::simple_tabs(Value::map({{"tabs"_kw, tabs}, {"selected-index"_kw, 1}, {"on-select"_kw, noop()}})),
       gap(14), caption("the same in 300: wrapping"), gap(6),
       sized_box(
           300, std::nullopt,
           general::simple_tabs(Value::map({{"tabs"_kw, tabs}, {"selected-index"_kw, 4}, {"on-select"_kw, noop()}}))),
       gap(14), caption("previous, play (80), next, pause (no press)"), gap(6),
       on_slate(padding(Insets::all(12), std::move(transport)))},
      min_column());
}

// The mobile screen with the session sheet open on the right and the settings button at the
// bottom left, at layout scale 1.25.
Element mobile_sheet() {
  // Only left and bottom are set. Leaving top and right open lets the button keep its own size
  // instead of being stretched between edges.
  auto bottom_left = [](double left) {
    Edges e;
    e.left = left;
    e.bottom = 16;
    return e;
  };
  // The page is built while the style is still fancy, so it must stay ahead of the switch to
  // simple further down. The expand fit makes it cover the canvas. The second menu button has no
  // :scale, so it shows the default size next to the one at 1.25.
  Element page = stack(
      {positioned_fill(widgets::SlateFill()),
       positioned(bottom_left(16),
                  general::mobile_menu_button(Value::map({{"scale"_kw, 1.25}, {"on-press"_kw, noop()}}))),
       positioned(bottom_left(96),
                  general::mobile_menu_button(Value::map({{"open?"_kw, true}, {"on-press"_kw, noop()}}))),
       center(text("Backdrop and playback panel",
                   Value::map({{"style"_kw, Value::map({{"size"_kw, 20}, {"color"_kw, 0xFFFFFFFF}})}}))),
       general::mobile_session_button(Value::map({{"open?"_kw, true}, {"scale"_kw, 1.25}, {"on-press"_kw, noop()}}))},
      Value::map({{"fit"_kw, "expand"_kw}}));
  // The page goes in first and the sheet's elements after it, so that the sheet lies on top.
  std::vector<Element> children = {std::move(page)};
  // Only the sheet's content is built in the simple style. The style returns to fancy before
  // mobile_side_overlay is called, so the sheet's frame is fancy like the page behind it.
  visual_style::sync("simple");
  Element content = member_list(true);
  visual_style::sync("fancy");
  // The overlay comes back as several elements, which have to be direct children of the outer
  // stack, above the page.
  for (Element& e : general::mobile_side_overlay(
           Value::map({{"side"_kw, "right"_kw}, {"on-dismiss"_kw, noop()}, {"child"_kw, content.value()}})))
    children.push_back(std::move(e));
  return overlay_host(stack(std::move(children), Value::map({{"fit"_kw, "expand"_kw}})));
}

// The lambda puts off building until the screen is drawn, which matters because building changes
// the shared style. The last number is how many frames run before the picture is taken; it is
// raised for screens whose controls animate into their state.
const RegisterScreen kButtons(
    "controls_pill_buttons", {1280, 560}, [] { return both_styles(buttons); }, 40);
const RegisterScreen kOptionLists(
    "controls_option_lists", {1280, 420}, [] { return both_styles(option_lists); }, 40);
const RegisterScreen kBasics("controls_basic_blocks", {1280, 620}, [] { return both_styles(basic_blocks); });
const RegisterScreen kSwitches(
    "controls_switches", {1280, 520}, [] { return both_styles(switches); }, 20);
const RegisterScreen kDropdowns("controls_dropdown_button", {1280, 300}, [] { return both_styles(dropdowns); });
// members is passed as it is, since it already calls both_styles itself.
const RegisterScreen kMembers("controls_member_list", {1280, 680}, members, 20, true);
const RegisterScreen kTabs(
    "controls_tabs_and_circle_buttons", {1280, 360}, [] { return both_styles(tabs_and_circles); }, 20);
// The canvas is about 914.3 by 411.4, a 20:9 shape. The .0 in the numerators keeps the fraction;
// whole-number division would cut it to 914 by 411. mobile_sheet is not paired by style, because
// it sets the styles it needs itself.
const RegisterScreen kMobile("controls_mobile_sheet", {6400.0 / 7, 2880.0 / 7}, mobile_sheet, 20);

}  // namespace
}  // namespace zorva::ui::testing
