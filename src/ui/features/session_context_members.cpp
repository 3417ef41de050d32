/*
 * Builds one column holding a row per member and, when requests are pending, a gap, a heading and
 * a row per request. The callbacks in the props go to the rows unchanged, so a press reaches the
 * owner directly. Only the editor is called here, during the build, and its element is handed to
 * the row being edited. Rows are keyed by kind and id, so a reordered or shortened list still
 * matches each row to its earlier self.
 */
#include "ui/features/session_context_members.h"

#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_members.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"

namespace zorva::ui::features::session_context {

using namespace literals;
namespace general = components::general;
namespace themes = app::styles::themes;

namespace {

// A row keeps its nodes while the rows around it come and go, so that what lies under a still
// pointer is the row it was; one without an id goes by its place.
Value row_key(const Value& kind, const Value& entry) {
  const Value id = entry.is_map() ? entry.get("id"_kw) : Value();
  // The kind is part of the key because both sorts of row share one column: a member and a request
  // that both have id 7 must not collide.
  return id.is_nil() ? Value() : Value::vector({kind, id});
}

}  // namespace

Element members_list(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const Value editing_id = p.get("editing-member-id"_kw);
  const Value editor = options::callable(p.get("editor"_kw));
  std::vector<Element> children;
  for (const Value& member : options::elements(p.get("members"_kw))) {
    // The nil test comes first because a member without an :id would otherwise equal the nil that
    // stands for no open editor, and would be drawn as edited.
    const bool edited = !editing_id.is_nil() && member.is_map() && member.get("id"_kw) == editing_id;
    children.push_back(
        general::member_list_row(
            Value::map({{"member"_kw, member},
                        {"label"_kw, general::member_label(member)},
                        {"on-begin-edit"_kw, p.get("on-begin-edit"_kw)},
                        {"on-grant-collaborative-control"_kw, p.get("on-grant-collaborative-control"_kw)},
                        {"on-revoke-collaborative-control"_kw, p.get("on-revoke-collaborative-control"_kw)},
                        {"on-kick-member"_kw, p.get("on-kick-member"_kw)},
                        {"editor"_kw, edited && !editor.is_nil() ? call_fn(editor, {member}) : Value()}}))
            .with_key(row_key("member"_kw, member)));
  }
  const auto pending = options::elements(p.get("pending-members"_kw));
  if (!pending.empty()) {
    children.push_back(sized_box(std::nullopt, kPendingGap));
    children.push_back(basics::general::outlined_label(
        kWaitingForApproval,
        Value::map({{"size"_kw, 16}, {"weight"_kw, 700}, {"color"_kw, app::styles::color_int(themes::text_primary)}}),
        Value::map({{"text-align"_kw, "center"_kw}})));
    for (const Value& request : pending)
      children.push_back(general::pending_member_list_row(Value::map({{"member"_kw, request},
                                                                      {"on-approve"_kw, p.get("on-approve-pending"_kw)},
                                                                      {"on-reject"_kw, p.get("on-reject-pending"_kw)}}))
                             .with_key(row_key("request"_kw, request)));
  }
  // Stretch gives the rows the full width, and the minimum main size keeps the column as high as
  // its rows.
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::features::session_context
