#include "ui/features/session_context_session_tab.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/data/action_result.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_members.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/state/transactions_session.h"
#include "app/state/transactions_settings.h"
#include "app/state/transactions_ui.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/fn.h"
#include "core/text.h"
#include "platform/clipboard.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_display_editor.h"
#include "ui/components/general_internal.h"
#include "ui/components/general_switches.h"
#include "ui/components/text_entry.h"
#include "ui/features/session_context_members.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/features/session_context_session_card.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
using components::general::internal::callable;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace general = components::general;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

constexpr double kGap = 12;
std::uint64_t body_builds = 0;
std::uint64_t subscriptions_opened = 0;

// --- the values a build hands its handlers ------------------------------------------------------

struct TabEnv {
  Value values;
  Value authority;
  bool mobile = false;
  LocalRebuild rebuild;
  RenderNode* context = nullptr;
  std::weak_ptr<const void> presence;

  Value v(const char* name) const { return values.get(Value::keyword(name)); }
  bool shown() const { return !presence.expired(); }
  bool busy() const { return !v("loading-action").is_nil(); }
  // The API error text while no session action runs.
  Value idle_error() const { return busy() ? Value() : v("api-error"); }
};
using Env = std::shared_ptr<const TabEnv>;

// Function values made once for a showing of the tab that act on its latest build, so that the
// parts of the tab they go into (the members list, the room-code box) compare equal across
// rebuilds and are neither laid out nor painted again when nothing of theirs changed.
struct TabLink {
  Env env;
  Value members;  // the members list's handlers and editor builder
  Value invite;   // the room-code box's copy and hover handlers
  Value listed;   // the listed cards' join and delete-lapse handlers
  // Each listed session's delete handler, and the card model it acts on (the latest build's).
  std::unordered_map<Value, Value> listed_delete;
  std::unordered_map<Value, Value> listed_models;
};
using Link = std::shared_ptr<TabLink>;

Value linked(const char* name, const std::weak_ptr<TabLink>& link, std::function<void(const Env&, std::span<const Value>)> body) {
  return make_fn(name, [link, body = std::move(body)](std::span<const Value> args) {
    if (const Link l = link.lock(); l && l->env) body(l->env, args);
    return Value();
  });
}

Value arg(std::span<const Value> args, std::size_t i) { return i < args.size() ? args[i] : Value(); }

// --- session handlers ----------------------------------------------------------------------------

async::Task<Value> submit_join(Env env, Value code) {
  Value result = co_await tx::join_session(code);
  if (action_result::is_success(result)) env->rebuild([] { tab_cells().join_session_code_draft = Value(""); });
  co_return result;
}

void open_join_input(const Env& env) {
  env->rebuild([] {
    tab_cells().join_session_input_open = true;
    tab_cells().join_session_code_draft = Value("");
  });
  tx::set_session_stage("join-input"_kw);
}

void close_join_input(const Env& env) {
  env->rebuild([] {
    tab_cells().join_session_input_open = false;
    tab_cells().join_session_code_draft = Value("");
  });
  tx::set_session_stage("active"_kw);
  // What the join form said was about the join the user has now given up.
  tx::set_ui_many(Value::map({{"ui/api-error-message"_kw, Value()}, {"ui/api-diagnostic"_kw, Value()}}));
}

async::Task<Value> submit_session_open(Env env) {
  if (!env->v("session-joinable?").truthy()) co_return co_await tx::set_session_open(true);
  if (env->values.get("close-armed-at-build"_kw).truthy()) {
    tab_cells().close_session_confirm_visible = false;  // the open flag's change rebuilds the tab
    co_return co_await tx::set_session_open(false);
  }
  env->rebuild([] {
    tab_cells().close_session_confirm_visible = true;
    tab_cells().close_session_confirm_seq += 1;
  });
  co_return Value();
}

void close_confirm_lapsed(const Env& env) {
  if (tab_cells().close_session_confirm_visible) env->rebuild([] { tab_cells().close_session_confirm_visible = false; });
}

void cancel_session_name_edit(const Env& env) {
  env->rebuild([] {
    tab_cells().session_name_editing = false;
    tab_cells().session_name_draft = Value("");
  });
}

async::Task<Value> submit_session_name(Env env) {
  const std::string name = text::trim(to_text(tab_cells().session_name_draft));
  if (Value(name) == env->v("session-name")) {
    cancel_session_name_edit(env);
    co_return Value();
  }
  if (name.empty() || env->v("loading-action") == "rename-session"_kw) co_return Value();
  Value result = co_await tx::rename_session(env->v("current-session-id"), Value(name));
  if (action_result::is_success(result)) cancel_session_name_edit(env);
  co_return result;
}

async::Task<Value> remove_session(Value model) {
  const Value id = model.get("session-id"_kw);
  if (model.get("removal"_kw) == "delete"_kw) co_return co_await tx::delete_session(id);
  if (model.get("current?"_kw).truthy()) {
    Value left = co_await tx::leave_session();
    if (!action_result::is_success(left)) co_return left;
  }
  co_return co_await tx::hide_session(id);
}

void press_delete(const Env& env, const Value& model) {
  const Value id = model.get("session-id"_kw);
  if (id == tab_cells().delete_confirm_session_id) {
    env->rebuild([] { tab_cells().delete_confirm_session_id = Value(); });
    (void)remove_session(model);
    return;
  }
  env->rebuild([id] {
    tab_cells().delete_confirm_seq += 1;
    tab_cells().delete_confirm_session_id = id;
  });
}

void disarm_delete(const Env& env) { env->rebuild([] { tab_cells().delete_confirm_session_id = Value(); }); }

Value delete_props(const Env& env, const Value& model) {
  const Value action = env->v("loading-action");
  return Value::map({{"delete-armed?"_kw, model.get("session-id"_kw) == tab_cells().delete_confirm_session_id},
                     {"delete-confirm-seq"_kw, tab_cells().delete_confirm_seq},
                     {"on-delete"_kw, callback_fn("press-delete", [env, model](std::span<const Value>) { press_delete(env, model); })},
                     {"on-delete-timeout"_kw, callback_fn("disarm-delete", [env](std::span<const Value>) { disarm_delete(env); })},
                     {"delete-loading?"_kw, action == "hide-session"_kw || action == "delete-session"_kw}});
}

void copy_invite_code(const Env& env) {
  const Value code = env->v("invite-code");
  if (code.is_nil()) return;
  platform::clipboard().set_text(to_text(code));
  env->rebuild([] { tab_cells().invite_code_copied = true; });
  tab_cells().invite_code_copy_reset_timer.cancel();
  const LocalRebuild rebuild = env->rebuild;
  tab_cells().invite_code_copy_reset_timer = async::Timer::once(kInviteCodeCopiedFor, [rebuild] {
    rebuild([] { tab_cells().invite_code_copied = false; });
    // Dropping the handle from inside its own callback is safe.
    tab_cells().invite_code_copy_reset_timer = async::Timer();
  });
}

// --- member handlers -----------------------------------------------------------------------------

void begin_member_edit(const Env& env, const Value& member) {
  env->rebuild([member] {
    tab_cells().editing_member_id = member.get("id"_kw);
    const Value name = member.get("display-name"_kw);
    tab_cells().member_display_name_draft = name.is_nil() ? Value("") : name;
    const Value color = member.get("display-color"_kw);
    tab_cells().member_display_color_draft = color.is_nil() ? default_display_color() : color;
  });
}

void cancel_member_edit(const Env& env) {
  env->rebuild([] {
    tab_cells().editing_member_id = Value();
    tab_cells().member_display_name_draft = Value("");
    tab_cells().member_display_color_draft = Value();
  });
}

async::Task<Value> submit_member_edit(Env env, Value member, Value name) {
  const Value next = !name.is_nil() ? name : !tab_cells().member_display_name_draft.is_nil() ? tab_cells().member_display_name_draft : Value("");
  const Value color = tab_cells().member_display_color_draft;
  const bool name_changed = text::trim(to_text(next)) != text::trim(to_text(member.get("display-name"_kw)));
  const bool color_changed = !color.is_nil() && color != member.get("display-color"_kw);
  Value name_result = Value::map({{"success"_kw, true}});
  if (name_changed) name_result = co_await tx::submit_member_display_name_edit(member, next);
  Value color_result;
  const bool name_ok = action_result::is_success(name_result);
  if (color_changed && name_ok) color_result = co_await tx::submit_current_user_display_color(member, color);
  const bool all_ok = name_ok && (color_result.is_nil() || action_result::is_success(color_result));
  env->rebuild([next, all_ok] {
    tab_cells().member_display_name_draft = next;
    if (!all_ok) return;
    tab_cells().editing_member_id = Value();
    tab_cells().member_display_name_draft = Value("");
    tab_cells().member_display_color_draft = Value();
  });
  co_return color_result.is_nil() ? name_result : color_result;
}

Value editing_color(const Env& env) {
  if (!tab_cells().member_display_color_draft.is_nil()) return tab_cells().member_display_color_draft;
  for (const Value& m : general::internal::elements(env->v("members")))
    if (m.get("id"_kw) == tab_cells().editing_member_id) return m.get("display-color"_kw);
  return default_display_color();
}

Value member_editor_builder(const std::weak_ptr<TabLink>& link) {
  return make_fn("member-editor", [link](std::span<const Value> args) {
    const Link l = link.lock();
    if (!l || !l->env) return Value();
    const Env env = l->env;
    const Value member = arg(args, 0);
    std::vector<Value> others;
    for (const Value& m : general::internal::elements(env->v("members")))
      if (m.get("id"_kw) != member.get("id"_kw)) others.push_back(m.get("display-color"_kw));
    return general::member_display_editor(
               Value::map({{"member"_kw, member},
                           {"draft"_kw, tab_cells().member_display_name_draft},
                           {"color"_kw, editing_color(env)},
                           {"unavailable-colors"_kw, Value::set(std::move(others))},
                           {"on-draft-change"_kw, callback_fn("member-draft", [env](std::span<const Value> a) {
                              const Value text = arg(a, 0);
                              env->rebuild([text] { tab_cells().member_display_name_draft = text; });
                            })},
                           {"on-color-change"_kw, callback_fn("member-color", [env](std::span<const Value> a) {
                              const Value color = arg(a, 0);
                              env->rebuild([color] { tab_cells().member_display_color_draft = color; });
                            })},
                           {"on-cancel"_kw, callback_fn("member-cancel", [env](std::span<const Value>) { cancel_member_edit(env); })},
                           {"on-submit"_kw, callback_fn("member-submit", [env, member](std::span<const Value>) {
                              (void)submit_member_edit(env, member, tab_cells().member_display_name_draft);
                            })},
                           {"mobile?"_kw, env->mobile}}))
        .value();
  });
}

// A handler calling a member operation with one value taken from its argument.
Value member_call(const char* name, std::function<async::Task<Value>(const Value&)> op) {
  return callback_fn(name, [op = std::move(op)](std::span<const Value> a) { (void)op(arg(a, 0)); });
}

// --- pieces of the body --------------------------------------------------------------------------

Element action_box(Element button) { return sized_box(kActionWidth, std::nullopt, std::move(button)); }

Element action_button(const Env& env) {
  const Value action = env->v("loading-action");
  const bool disabled = env->v("current-session-id").is_nil() || env->busy();
  if (!env->authority.get("host?"_kw).truthy())
    return general::pill_button(Value::map({{"label"_kw, "Leave Session"},
                                            {"variant"_kw, "secondary"_kw},
                                            {"loading?"_kw, action == "leave-session"_kw},
                                            {"disabled?"_kw, disabled},
                                            {"on-press"_kw, callback_fn("leave", [](std::span<const Value>) { (void)tx::leave_session(); })}}));
  const bool open_in_flight = action == "set-session-open"_kw;
  const Value on_open = callback_fn("session-open", [env](std::span<const Value>) { (void)submit_session_open(env); });
  if (!env->v("session-joinable?").truthy())
    return zorva_blue_button(Value::map({{"label"_kw, "Open Session"}, {"loading?"_kw, open_in_flight}, {"disabled?"_kw, disabled}, {"on-press"_kw, on_open}}));
  const bool armed = tab_cells().close_session_confirm_visible;
  return session_toggle_button(Value::map({{"label"_kw, armed ? "Confirm" : "Close Session"},
                                           {"variant"_kw, "danger"_kw},
                                           {"loading?"_kw, open_in_flight},
                                           {"confirm-countdown?"_kw, armed && !open_in_flight},
                                           {"confirm-key"_kw, "close-session"},
                                           {"confirm-seq"_kw, tab_cells().close_session_confirm_seq},
                                           {"disabled?"_kw, disabled},
                                           {"on-press"_kw, on_open},
                                           {"on-confirm-timeout"_kw, callback_fn("close-lapsed", [env](std::span<const Value>) { close_confirm_lapsed(env); })}}));
}

Element invite_code_box(const Env& env, const Link& link) {
  const Value code = env->v("invite-code");
  const std::string shown = env->v("stream-friendly-mode?").truthy() ? "****" : code.is_nil() ? "Generating..." : to_text(code);
  const bool copied = tab_cells().invite_code_copied;
  Element label = basics::general::outlined_label(
      shown, Value::map({{"size"_kw, 36}, {"weight"_kw, 700}, {"color"_kw, color_int(themes::text_primary)}}),
      Value::map({{"max-lines"_kw, 1}, {"text-align"_kw, "center"_kw}}));
  Element mark = copied ? icon("check", 24, qcolor(themes::accent_primary)) : icon("content_copy", 24, qcolor(themes::text_secondary));
  Element content = padding(Insets::symmetric(16, 12), row({expanded(std::move(label)), std::move(mark)}, Value::map({{"cross-align"_kw, "center"_kw}})));
  Decoration outline;
  outline.borders.fill(BorderSide{1.5, QColor::fromRgba(tab_cells().invite_code_hovered ? kInviteCodeOutlineHovered : kInviteCodeOutline)});
  outline.radii.fill(styles::radius_medium);
  const Value on_tap = code.is_nil() ? Value() : link->invite.get("on-copy"_kw);
  Element box = decorated_box(outline, ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, styles::radius_medium}}), std::move(content)));
  return gesture_detector(Value::map({{"on-hover-enter"_kw, link->invite.get("on-hover-enter"_kw)},
                                      {"on-hover-exit"_kw, link->invite.get("on-hover-exit"_kw)}}),
                          semantics(Value::map({{"role"_kw, "button"_kw}, {"label"_kw, shown}, {"on-tap"_kw, on_tap}}), std::move(box)));
}

Element open_session_column(const Env& env, const Link& link) {
  const Value pb_action = env->v("playback-loading-action");
  const bool playback_busy = env->v("playback-transitioning?").truthy() || queries::is_playback_transition_loading_action(pb_action);
  Element stream_switch = general::labeled_switch(
      Value::map({{"label"_kw, "Only play stream-safe music"},
                  {"value"_kw, env->v("stream-friendly-mode?").truthy()},
                  {"outlined?"_kw, true},
                  {"loading?"_kw, false},
                  {"enabled?"_kw, env->authority.get("can-control?"_kw).truthy() && !playback_busy},
                  {"on-changed"_kw, callback_fn("stream-safe", [](std::span<const Value> a) { (void)tx::submit_stream_friendly_selection(arg(a, 0)); })}}));
  Value member_props = link->members;
  member_props = std::move(member_props)
                     .assoc("members"_kw, env->v("members"))
                     .assoc("pending-members"_kw, env->v("pending-join-requests"))
                     .assoc("editing-member-id"_kw, tab_cells().editing_member_id)
                     .assoc("draft"_kw, tab_cells().member_display_name_draft);
  // Rebuilt only when its props change: a rebuild of the body for the room-code box or a switch
  // leaves the member rows alone.
  static const ComposedKind kMembersList("session-tab-members",
                                         [](RenderNode&, const Element& self) { return members_list(self.props()); });
  Element members(kMembersList, std::move(member_props));
  std::vector<Element> children{invite_code_box(env, link), sized_box(std::nullopt, kGap), std::move(stream_switch)};
  // A failed action of the open session (close, rename, a member's change) says why here.
  for (Element& e : basics::general::diagnostic_message(env->idle_error())) children.push_back(std::move(e));
  for (Element& e : std::vector<Element>{sized_box(std::nullopt, kGap),
                 basics::general::divider(), sized_box(std::nullopt, kGap),
                 basics::general::outlined_label("Members:", Value::map({{"size"_kw, 18}, {"weight"_kw, 700}, {"color"_kw, color_int(themes::text_primary)}})),
                 sized_box(std::nullopt, 8), expanded(clip_rect(scroll_view(Value::map({}), std::move(members))))})
    children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

Value viewer(const Env& env, bool with_host) {
  Value w = Value::map({{"current-user-id"_kw, env->v("current-user-id")},
                        {"current-session-id"_kw, env->v("current-session-id")},
                        {"current-user-display-name"_kw, env->v("current-user-display-name")}});
  if (with_host) w = std::move(w).assoc("host-display-name"_kw, env->v("host-display-name"));
  return w;
}

Value current_card_model(const Env& env) {
  return session_card_model(
      Value::map({{"session/id"_kw, env->v("current-session-id")},
                  {"session/name"_kw, env->v("session-name")},
                  {"session/home?"_kw, env->v("session-home?")},
                  {"session/joinable?"_kw, env->v("session-joinable?")},
                  {"session/location"_kw, env->v("session-location")},
                  {"session/host"_kw, env->authority.get("host?"_kw).truthy() ? env->v("current-user-id")
                                                                              : Value::keyword("ui.features.session-context/other-host")}}),
      viewer(env, true));
}

Element current_card(const Env& env, const Link& link, const Value& model, bool open) {
  Value props = Value::map({{"model"_kw, model},
                            {"expanded?"_kw, open},
                            {"action"_kw, action_box(action_button(env)).value()},
                            {"mobile?"_kw, env->mobile},
                            {"name-editing?"_kw, tab_cells().session_name_editing},
                            {"name-draft"_kw, tab_cells().session_name_draft},
                            {"rename-loading?"_kw, env->v("loading-action") == "rename-session"_kw},
                            {"on-begin-rename"_kw, callback_fn("begin-rename", [env](std::span<const Value>) {
                               const Value name = env->v("session-name");
                               env->rebuild([name] {
                                 tab_cells().session_name_draft = name;
                                 tab_cells().session_name_editing = true;
                               });
                             })},
                            {"on-name-change"_kw, callback_fn("rename-draft", [env](std::span<const Value> a) {
                               const Value text = arg(a, 0);
                               env->rebuild([text] { tab_cells().session_name_draft = text; });
                             })},
                            {"on-name-submit"_kw, callback_fn("rename-submit", [env](std::span<const Value>) { (void)submit_session_name(env); })},
                            {"on-name-cancel"_kw, callback_fn("rename-cancel", [env](std::span<const Value>) { cancel_session_name_edit(env); })}});
  for (const auto& [k, v] : delete_props(env, model).entries()) props = std::move(props).assoc(k, v);
  props = std::move(props).assoc("delete-armed?"_kw, !env->v("current-session-id").is_nil() &&
                                                         env->v("current-session-id") == tab_cells().delete_confirm_session_id);
  if (open) props = std::move(props).assoc("child"_kw, open_session_column(env, link).value());
  return session_card(props);
}

// What the join button of a listed session gets, both layouts alike.
Value listed_join_props(const Env& env, const Value& model) {
  const Value on_join = callback_fn("join-listed", [env](std::span<const Value> a) {
    if (env->shown()) (void)join_listed_session(*env->context, arg(a, 0), env->rebuild);
  });
  const Value pending = env->v("pending-join-request");
  const Value pending_id = pending.is_map() ? pending.get("join-request/session"_kw).get("session/id"_kw) : Value();
  return Value::map({{"card-state"_kw, model},
                     {"loading-action"_kw, env->v("loading-action")},
                     {"joining-session-id"_kw, tab_cells().joining_session_id},
                     {"pending-session-id"_kw, pending_id},
                     {"on-join"_kw, on_join}});
}

Element listed_row(const Env& env, const Value& model, const Value& join_error) {
  Value props = listed_join_props(env, model).assoc(
      "error-message"_kw, model.get("session-id"_kw) == tab_cells().joining_session_id ? join_error : Value());
  for (const auto& [k, v] : delete_props(env, model).entries()) props = std::move(props).assoc(k, v);
  return padding(Insets{0, 0, 0, kGap}, mobile_join_session_row(props));
}

// A listed session's delete handler for this showing of the tab, made on first use.
Value listed_delete_handler(const Link& link, const Value& id) {
  auto it = link->listed_delete.find(id);
  if (it != link->listed_delete.end()) return it->second;
  const std::weak_ptr<TabLink> weak = link;
  Value fn = linked("press-delete", weak, [weak, id](const Env& env, std::span<const Value>) {
    const Link l = weak.lock();
    auto model = l->listed_models.find(id);
    if (model != l->listed_models.end()) press_delete(env, model->second);
  });
  link->listed_delete.emplace(id, fn);
  return fn;
}

// Rebuilt only when its props change: a rebuild of the body leaves the cards of unchanged
// sessions alone.
Element listed_card(const Env& env, const Link& link, const Value& model, const Value& join_error) {
  if (env->mobile) return listed_row(env, model, join_error);
  const Value id = model.get("session-id"_kw);
  link->listed_models[id] = model;
  const Value pending = env->v("pending-join-request");
  const Value pending_id = pending.is_map() ? pending.get("join-request/session"_kw).get("session/id"_kw) : Value();
  const Value action = env->v("loading-action");
  const Value props = Value::map({{"model"_kw, model},
                                  {"loading-action"_kw, action},
                                  {"joining-session-id"_kw, tab_cells().joining_session_id},
                                  {"pending-session-id"_kw, pending_id},
                                  {"on-join"_kw, link->listed.get("on-join"_kw)},
                                  {"error-message"_kw, id == tab_cells().joining_session_id ? join_error : Value()},
                                  {"delete-armed?"_kw, id == tab_cells().delete_confirm_session_id},
                                  {"delete-confirm-seq"_kw, tab_cells().delete_confirm_seq},
                                  {"on-delete"_kw, listed_delete_handler(link, id)},
                                  {"on-delete-timeout"_kw, link->listed.get("on-delete-timeout"_kw)},
                                  {"delete-loading?"_kw, action == "hide-session"_kw || action == "delete-session"_kw}});
  static const ComposedKind kListedCard("session-tab-listed-card", [](RenderNode&, const Element& self) {
    const Value p = self.props();
    Element join = other_session_join_button(Value::map({{"card-state"_kw, p.get("model"_kw)},
                                                        {"loading-action"_kw, p.get("loading-action"_kw)},
                                                        {"joining-session-id"_kw, p.get("joining-session-id"_kw)},
                                                        {"pending-session-id"_kw, p.get("pending-session-id"_kw)},
                                                        {"on-join"_kw, p.get("on-join"_kw)}}));
    const Value card = p.dissoc("loading-action"_kw)
                           .dissoc("joining-session-id"_kw)
                           .dissoc("pending-session-id"_kw)
                           .dissoc("on-join"_kw)
                           .assoc("expanded?"_kw, false)
                           .assoc("action"_kw, action_box(std::move(join)).value());
    return padding(Insets{0, 0, 0, kGap}, session_card(card));
  });
  return Element(kListedCard, props);
}

// The rows of the session lists, in order: {:heading text}, {:card model} or {:status props}.
std::vector<Value> other_sessions_rows(const Env& env) {
  std::vector<Value> hosted, others;
  for (const Value& entry : general::internal::elements(env->v("session-list"))) {
    const Value model = session_card_model(entry, viewer(env, false));
    if (model.get("current?"_kw).truthy()) continue;
    (model.get("hosted?"_kw).truthy() ? hosted : others).push_back(model);
  }
  std::vector<Value> rows;
  rows.reserve(hosted.size() + others.size() + 3);
  if (!hosted.empty()) {
    rows.push_back(Value::map({{"heading"_kw, "Your Sessions"}}));
    for (const Value& m : hosted) rows.push_back(Value::map({{"card"_kw, m}}));
  }
  if (!others.empty()) {
    rows.push_back(Value::map({{"heading"_kw, "Other Sessions"}}));
    for (const Value& m : others) rows.push_back(Value::map({{"card"_kw, m}}));
  }
  const Value status = env->v("session-list-status");
  const bool any = !hosted.empty() || !others.empty();
  if (!any || status == "error"_kw) rows.push_back(Value::map({{"status"_kw, status}, {"has-sessions?"_kw, any}}));
  return rows;
}

Element other_sessions_row(const Env& env, const Link& link, const Value& row, const Value& join_error) {
  if (const Value heading = row.get("heading"_kw); heading.is_string()) return session_group_heading(std::string(heading.as_string()));
  if (const Value model = row.get("card"_kw); !model.is_nil())
    return listed_card(env, link, model, join_error).with_key(Value::vector({"listed"_kw, model.get("session-id"_kw)}));
  return session_list_status_message(row.assoc(
      "on-retry"_kw, callback_fn("retry-list", [](std::span<const Value>) { (void)tx::refresh_session_list(); })));
}

// The lists scroll; only the rows in reach of the view are built.
Element other_sessions_lists(const Env& env, const Link& link, const Value& join_error) {
  auto rows = std::make_shared<const std::vector<Value>>(other_sessions_rows(env));
  return scroll_view(Value::map({}), lazy_column(rows->size(), [env, link, rows, join_error](RenderNode&, std::size_t i) {
                       return other_sessions_row(env, link, (*rows)[i], join_error);
                     }, Value::map({{"estimated-extent"_kw, 96}})));
}

Element two_buttons(Element left, Element right) {
  return row({expanded(std::move(left)), sized_box(kGap, std::nullopt), expanded(std::move(right))}, Value::map({{"cross-align"_kw, "center"_kw}}));
}

Element join_area(const Env& env, bool input_open) {
  const Value action = env->v("loading-action");
  const bool busy = env->busy();
  if (!input_open) {
    std::vector<Element> closed{two_buttons(general::pill_button(Value::map({{"label"_kw, "Join Session"},
                                                         {"variant"_kw, "secondary"_kw},
                                                         {"disabled?"_kw, busy},
                                                         {"on-press"_kw, callback_fn("open-join", [env](std::span<const Value>) { open_join_input(env); })}})),
                       general::pill_button(Value::map({{"label"_kw, "Create Session"},
                                                         {"variant"_kw, "secondary"_kw},
                                                         {"loading?"_kw, action == "create-hosted-session"_kw},
                                                         {"disabled?"_kw, busy},
                                                         {"on-press"_kw, callback_fn("create", [](std::span<const Value>) { (void)tx::create_hosted_session(); })}})))};
    // A failed create, leave or other action of the tab says why here; a failed join of a listed
    // session says it on that session's card.
    if (tab_cells().joining_session_id.is_nil())
      for (Element& e : basics::general::diagnostic_message(env->idle_error())) closed.push_back(std::move(e));
    return column(std::move(closed), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  }
  const Value draft = tab_cells().join_session_code_draft;
  Element field = text_field(Value::map({{"label"_kw, "Room Code"},
                                         {"hint"_kw, "Enter 4-letter session code"},
                                         {"initial-text"_kw, to_text(draft)},
                                         {"read-only"_kw, busy},
                                         {"label-style"_kw, styles::input_label_text()},
                                         {"style"_kw, styles::input_text()},
                                         {"fill-color"_kw, color_int(themes::bg_elevated)},
                                         {"outline-color"_kw, color_int(themes::border_subtle)},
                                         {"outline-width"_kw, 1},
                                         {"focused-outline-color"_kw, color_int(themes::accent_primary)},
                                         {"focused-outline-width"_kw, 1.5},
                                         {"radius"_kw, styles::radius_medium},
                                         {"on-changed"_kw, callback_fn("join-draft", [env](std::span<const Value> a) {
                                            const Value text = arg(a, 0);
                                            env->rebuild([text] { tab_cells().join_session_code_draft = text; });
                                          })},
                                         {"on-submit"_kw, callback_fn("join-field-submit", [env, busy](std::span<const Value> a) {
                                            if (!busy) (void)submit_join(env, arg(a, 0));
                                          })}}))
                        .with_key(Value("session-context/room-code"));
  std::vector<Element> children{
      std::move(field), sized_box(std::nullopt, kGap),
      two_buttons(general::pill_button(Value::map({{"label"_kw, "Cancel"},
                                                    {"variant"_kw, "secondary"_kw},
                                                    {"disabled?"_kw, busy},
                                                    {"on-press"_kw, callback_fn("close-join", [env](std::span<const Value>) { close_join_input(env); })}})),
                  general::pill_button(Value::map({{"label"_kw, "Join Session"},
                                                    {"variant"_kw, "secondary"_kw},
                                                    {"loading?"_kw, !env->v("pending-join-request").is_nil() || action == "join-session"_kw},
                                                    {"disabled?"_kw, busy || draft == Value("")},
                                                    {"on-press"_kw, callback_fn("submit-join", [env](std::span<const Value>) {
                                                       (void)submit_join(env, tab_cells().join_session_code_draft);
                                                     })}})))};
  for (Element& e : basics::general::info_message(env->v("api-diagnostic"))) children.push_back(std::move(e));
  for (Element& e : basics::general::diagnostic_message(env->v("api-error"))) children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// The narrow layout's join page: a header with Back, the other sessions, the room code through
// the text-entry sheet, and Join Session.
Element mobile_join_page(const Env& env, const Link& link, const Value& join_error) {
  const bool busy = env->busy();
  const Value draft = tab_cells().join_session_code_draft;
  Element back = icon_button(Value::map({{"icon"_kw, "arrow_back"},
                                         {"color"_kw, color_int(themes::text_secondary)},
                                         {"tooltip"_kw, "Back"},
                                         {"on-pressed"_kw, busy ? Value() : callback_fn("join-page-back", [env](std::span<const Value>) { close_join_input(env); })}}));
  Element title = basics::general::outlined_label(Value("Join a Session"),
                                                  Value::map({{"color"_kw, color_int(themes::text_primary)}, {"size"_kw, 18}, {"weight"_kw, 700}}),
                                                  Value::map({{"max-lines"_kw, 1}}));
  Element list = other_sessions_lists(env, link, join_error);
  const Value action = env->v("loading-action");
  std::vector<Element> children{
      row({std::move(back), expanded(std::move(title))}, Value::map({{"cross-align"_kw, "center"_kw}})),
      sized_box(std::nullopt, 8),
      expanded(std::move(list)),
      sized_box(std::nullopt, kGap),
      general::text_input(Value::map({{"label"_kw, "Room Code"},
                                      {"hint"_kw, "Enter 4-letter session code"},
                                      {"initial-value"_kw, draft},
                                      {"enabled?"_kw, !busy},
                                      {"on-changed"_kw, callback_fn("join-page-draft", [env](std::span<const Value> a) {
                                         const Value text = arg(a, 0);
                                         env->rebuild([text] { tab_cells().join_session_code_draft = text; });
                                       })},
                                      {"on-submitted"_kw, callback_fn("join-page-submit", [env](std::span<const Value> a) { (void)submit_join(env, arg(a, 0)); })}})),
      sized_box(std::nullopt, kGap),
      general::pill_button(Value::map({{"label"_kw, "Join Session"},
                                       {"variant"_kw, "secondary"_kw},
                                       {"loading?"_kw, !env->v("pending-join-request").is_nil() || action == "join-session"_kw},
                                       {"disabled?"_kw, busy || draft == Value("")},
                                       {"on-press"_kw, callback_fn("join-page-join", [env](std::span<const Value>) {
                                          (void)submit_join(env, tab_cells().join_session_code_draft);
                                        })}}))};
  for (Element& e : basics::general::info_message(env->v("api-diagnostic"))) children.push_back(std::move(e));
  for (Element& e : basics::general::diagnostic_message(env->v("api-error"))) children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

// The handlers of the link, made once per showing of the tab.
void make_link_handlers(const Link& link) {
  const std::weak_ptr<TabLink> weak = link;
  static const Value moderation = Value::map(
      {{"on-approve-pending"_kw, member_call("approve", [](const Value& r) { return tx::approve_join_request(r.get("id"_kw)); })},
       {"on-reject-pending"_kw, member_call("reject", [](const Value& r) { return tx::reject_join_request(r.get("id"_kw)); })},
       {"on-grant-collaborative-control"_kw, member_call("grant", [](const Value& m) { return tx::grant_collaborative_control(m.get("id"_kw)); })},
       {"on-revoke-collaborative-control"_kw, member_call("revoke", [](const Value& m) { return tx::revoke_collaborative_control(m.get("id"_kw)); })},
       {"on-kick-member"_kw, member_call("kick", [](const Value& m) {
          return tx::kick_member(Value::map({{"member-id"_kw, m.get("id"_kw)}, {"user-id"_kw, m.get("user-id"_kw)}}));
        })}}).make_immortal();
  link->members = moderation.assoc("on-begin-edit"_kw, linked("member-begin-edit", weak, [](const Env& env, std::span<const Value> a) {
                                     begin_member_edit(env, arg(a, 0));
                                   })).assoc("editor"_kw, member_editor_builder(weak));
  link->listed = Value::map(
      {{"on-join"_kw, linked("join-listed", weak, [](const Env& env, std::span<const Value> a) {
          if (env->shown()) (void)join_listed_session(*env->context, arg(a, 0), env->rebuild);
        })},
       {"on-delete-timeout"_kw, linked("disarm-delete", weak, [](const Env& env, std::span<const Value>) { disarm_delete(env); })}});
  link->invite = Value::map(
      {{"on-copy"_kw, linked("copy-invite-code", weak, [](const Env& env, std::span<const Value>) { copy_invite_code(env); })},
       {"on-hover-enter"_kw, linked("invite-hover", weak, [](const Env& env, std::span<const Value>) {
          env->rebuild([] { tab_cells().invite_code_hovered = true; });
        })},
       {"on-hover-exit"_kw, linked("invite-unhover", weak, [](const Env& env, std::span<const Value>) {
          env->rebuild([] { tab_cells().invite_code_hovered = false; });
        })}});
}

Element session_tab_body(RenderNode& context, const LocalRebuild& rebuild, const Value& values, const Value& authority, bool mobile,
                         const Link& link);

// The body's node: keeps the link and the local rebuild operation for as long as it is shown.
class SessionTabBodyState final : public State {
 public:
  void init() override {
    make_link_handlers(link_);
    RenderNode* node = &context();
    std::weak_ptr<const void> presence = node->presence();
    rebuild_ = [node, presence](const std::function<void()>& step) {
      step();
      if (!presence.expired()) node->mark_needs_build();
    };
  }
  void dispose() override { link_->env.reset(); }
  Element build() override {
    return session_tab_body(context(), rebuild_, element().prop("values"_kw), element().prop("authority"_kw),
                            element().flag("mobile?"_kw), link_);
  }

 private:
  Link link_ = std::make_shared<TabLink>();
  LocalRebuild rebuild_;
};
const StateKind<SessionTabBodyState> kSessionTabBody("session-tab-body");

// --- the root --------------------------------------------------------------------------------------

struct Watched {
  const char* name;
  std::function<Ref<app::state::Cell>()> subscribe;
};

const std::vector<Watched>& watched() {
  static const std::vector<Watched> all = {
      {"invite-code", [] { return queries::subscribe_to_session_invite_code(); }},
      {"members", [] { return queries::subscribe_to_session_members(); }},
      {"pending-join-requests", [] { return queries::subscribe_to_pending_join_requests(); }},
      {"pending-join-request", [] { return queries::subscribe_to_pending_join_request(); }},
      {"current-session-id", [] { return queries::subscribe_to_current_session_id(); }},
      {"current-user-id", [] { return queries::subscribe_to_ui_value("ui/current-user-id"_kw, Value()); }},
      {"session-list", [] { return queries::subscribe_to_ui_value("ui/session-list"_kw, Value::vector({}), "in-session-session-list"_kw); }},
      {"session-list-status",
       [] { return queries::subscribe_to_ui_value("ui/session-list-status"_kw, "idle"_kw, "in-session-session-list-status"_kw); }},
      {"session-name", [] { return queries::subscribe_to_current_session_value("session/name"_kw, "Session"); }},
      {"current-user-display-name", [] { return queries::subscribe_to_current_user_display_name(); }},
      {"host-display-name", [] { return queries::subscribe_to_current_session_host_display_name(); }},
      {"session-home?", [] { return queries::subscribe_to_current_session_value("session/home?"_kw, false); }},
      {"session-stage", [] { return queries::subscribe_to_ui_value("ui/session-stage"_kw, "chooser"_kw); }},
      {"loading-action", [] { return queries::subscribe_to_session_loading_action(); }},
      {"playback-transitioning?",
       [] { return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false, "in-session-tab-transition"_kw); }},
      {"playback-loading-action",
       [] { return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(), "in-session-tab-playback-loading"_kw); }},
      {"api-error", [] { return queries::subscribe_to_session_api_error(); }},
      {"api-diagnostic", [] { return queries::subscribe_to_session_api_diagnostic(); }},
      {"stream-friendly-mode?", [] { return queries::subscribe_to_current_session_value("session-context/stream-friendly-mode?"_kw, false); }},
      {"session-joinable?", [] { return queries::subscribe_to_current_session_value("session/joinable?"_kw, false); }},
      {"session-location", [] { return queries::subscribe_to_session_location("Unspecified"); }},
  };
  return all;
}

// Level `i` watches its value and builds the next level with it added to `held`; the last level
// builds the body inside a stateful builder, whose rebuild the handlers use.
Element watch_level(std::size_t i, Value held, Value authority, bool mobile) {
  if (i == watched().size()) {
    return Element(kSessionTabBody, Value::map({{"values"_kw, held}, {"authority"_kw, authority}, {"mobile?"_kw, mobile}}));
  }
  const Watched& w = watched()[i];
  return watch(Value(static_cast<std::int64_t>(i)),
               [&w](const Value&) {
                 ++subscriptions_opened;
                 return w.subscribe();
               },
               [i, held, authority, mobile](RenderNode&, const Value& value) {
                 return watch_level(i + 1, held.assoc(Value::keyword(watched()[i].name), value), authority, mobile);
               });
}

}  // namespace

const std::vector<Value>& watched_value_names() {
  static const std::vector<Value> names = [] {
    std::vector<Value> out;
    for (const Watched& w : watched()) out.push_back(Value::keyword(w.name));
    return out;
  }();
  return names;
}

Element in_session_tab(const Value& authority, bool mobile) { return watch_level(0, Value::map({}), authority, mobile); }

Element zorva_blue_button(const Value& props) {
  Value p = props.is_map() ? props : Value::map({});
  p = std::move(p).assoc("variant"_kw, "primary"_kw).assoc("bg"_kw, color_int(themes::accent_primary)).assoc("fg"_kw, color_int(themes::bg_primary));
  return general::pill_button(p);
}

Element other_session_join_button(const Value& props) {
  const Value id = props.get("card-state"_kw).get("session-id"_kw);
  const Value action = props.get("loading-action"_kw);
  const bool loading = (!id.is_nil() && id == props.get("pending-session-id"_kw)) ||
                       (action == "join-session"_kw && id == props.get("joining-session-id"_kw));
  const Value on_join = callable(props.get("on-join"_kw));
  const Value label = props.get("label"_kw);
  return general::pill_button(Value::map({{"label"_kw, label.is_nil() ? Value("Join Session") : label},
                                          {"variant"_kw, "secondary"_kw},
                                          {"compact?"_kw, props.get("compact?"_kw)},
                                          {"loading?"_kw, loading},
                                          {"disabled?"_kw, !action.is_nil()},
                                          {"on-press"_kw, on_join.is_nil() ? Value() : callback_fn("join", [on_join, id](std::span<const Value>) {
                                                            call_fn(on_join, {id});
                                                          })}}));
}

Element mobile_join_session_row(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const Value model = p.get("card-state"_kw).is_map() ? p.get("card-state"_kw) : Value::map({});
  std::vector<Element> names{basics::general::outlined_label(
      model.get("name"_kw), Value::map({{"color"_kw, color_int(themes::text_primary)}, {"size"_kw, 15}, {"weight"_kw, 700}}),
      Value::map({{"max-lines"_kw, 1}}))};
  const Value host = model.get("host-display-name"_kw);
  if (host.is_string() && !host.as_string().empty())
    names.push_back(text(std::string(host.as_string()), Value::map({{"style"_kw, styles::shell_subtitle_text()}, {"max-lines"_kw, 1}})));
  std::vector<Element> line{expanded(column(std::move(names), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}))),
                            other_session_join_button(p.assoc("label"_kw, "Join").assoc("compact?"_kw, true))};
  if (model.get("deletable?"_kw).truthy() && callable(p.get("on-delete"_kw)).truthy())
    line.push_back(delete_session_button(Value::map({{"session-name"_kw, model.get("name"_kw)},
                                                     {"armed?"_kw, p.get("delete-armed?"_kw)},
                                                     {"loading?"_kw, p.get("delete-loading?"_kw)},
                                                     {"hide?"_kw, model.get("removal"_kw) == "hide"_kw},
                                                     {"on-timeout"_kw, p.get("on-delete-timeout"_kw)},
                                                     {"confirm-seq"_kw, p.get("delete-confirm-seq"_kw)},
                                                     {"on-press"_kw, p.get("on-delete"_kw)}})));
  std::vector<Element> children{row(std::move(line), Value::map({{"cross-align"_kw, "center"_kw}}))};
  for (Element& e : basics::general::diagnostic_message(p.get("error-message"_kw))) children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element session_group_heading(const std::string& heading) {
  return padding(Insets::symmetric(0, 8),
                 semantics(Value::map({{"label"_kw, heading}, {"role"_kw, "heading"_kw}}),
                           text(heading, Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}, {"size"_kw, 14}, {"weight"_kw, 700}})}}))));
}

Element session_list_status_message(const Value& props) {
  const Value status = props.get("status"_kw);
  const Value centred = Value::map({{"align"_kw, "center"_kw}, {"style"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}})}});
  Element content;
  if (status.is_nil() || status == "idle"_kw || status == "loading"_kw) {
    content = row({circular_progress(Value::map({{"size"_kw, 16}, {"stroke-width"_kw, 2}})), sized_box(8, std::nullopt),
                   text("Loading your sessions...", centred)},
                  Value::map({{"main-size"_kw, "min"_kw}}));
  } else if (status == "error"_kw) {
    const char* message = props.get("has-sessions?"_kw).truthy() ? "Couldn't refresh your sessions." : "Couldn't load your sessions.";
    content = column({text(message, centred), text_button(Value::map({{"label"_kw, "Retry"}, {"on-pressed"_kw, callable(props.get("on-retry"_kw))}}))},
                     Value::map({{"main-size"_kw, "min"_kw}}));
  } else {
    content = text("No other sessions yet. Start a new one or join with a room code.", centred);
  }
  return semantics(Value::map({{"live"_kw, true}}), padding(Insets::symmetric(0, 8), center(std::move(content))));
}

async::Future<Value> show_session_not_open_dialog(RenderNode& context) {
  return show_dialog(context, "Session is not open", "Ask the host to open the session and try joining again.", {{"OK", Value(true)}});
}

async::Task<Value> join_listed_session(RenderNode& context, Value session_id, LocalRebuild rebuild) {
  std::weak_ptr<const void> presence = context.presence();
  RenderNode* node = &context;
  tab_cells().joining_session_id = session_id;
  Value result = co_await tx::join_session_by_id(session_id);
  if (result.get("error"_kw).get("code"_kw) == "session-closed"_kw && !presence.expired()) {
    tab_cells().joining_session_id = Value();
    rebuild([] {});
    (void)show_session_not_open_dialog(*node);
  }
  co_return result;
}

std::uint64_t session_tab_body_builds() { return body_builds; }
std::uint64_t session_tab_subscriptions() { return subscriptions_opened; }

namespace {

Element session_tab_body(RenderNode& context, const LocalRebuild& rebuild, const Value& values, const Value& authority, bool mobile,
                         const Link& link) {
  ++body_builds;
  const Value loading_action = values.get("loading-action"_kw);
  run_bookkeeping({values.get("current-user-id"_kw), values.get("current-session-id"_kw), values.get("session-joinable?"_kw), loading_action});

  auto env = std::make_shared<TabEnv>();  // NOLINT: shared with the handlers this build makes
  env->values = values.assoc("close-armed-at-build"_kw, tab_cells().close_session_confirm_visible);
  env->authority = authority.is_map() ? authority : Value::map({});
  env->mobile = mobile;
  env->rebuild = rebuild;
  env->context = &context;
  env->presence = context.presence();

  const bool open = values.get("session-joinable?"_kw).truthy();
  const Value stage = values.get("session-stage"_kw);
  const bool input_open = tab_cells().join_session_input_open || stage == "join-input"_kw ||
                          (!values.get("pending-join-request"_kw).is_nil() && stage == "active"_kw);
  const Value join_error = loading_action.is_nil() ? values.get("api-error"_kw) : Value();
  const Value model = current_card_model(env);
  link->env = env;

  if (open) return current_card(env, link, model, true);
  if (mobile && input_open) return mobile_join_page(env, link, join_error);
  if (mobile)
    return column({current_card(env, link, model, false),
                   expanded(padding(Insets{0, 0, 0, kGap}, align(Alignment{0, 1}, sized_box(kActionWidth, std::nullopt, join_area(env, false)))))},
                  Value::map({{"cross-align"_kw, "stretch"_kw}}));
  Element lists = other_sessions_lists(env, link, join_error);
  Element join = padding(Insets{0, 0, 0, kGap}, align(Alignment::center(), sized_box(kActionWidth, std::nullopt, join_area(env, input_open)), std::nullopt, 1.0));
  return column({current_card(env, link, model, false), sized_box(std::nullopt, kGap), expanded(std::move(lists)), std::move(join)},
                Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

}  // namespace zorva::ui::features::session_context
