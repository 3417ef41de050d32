// The Session tab's internals shared by its files: what a build hands its handlers (TabEnv), the
// function values made once per showing of the tab (TabLink), the handlers that change the tab's
// cells and call the session write side (session_context_session_tab_handlers.cpp), the pieces
// of the body (session_context_session_tab_body.cpp) and the measures they are laid out with.
// Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

#include "core/async_future.h"
#include "core/value.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context::session_tab_internal {

// --- measures, in logical pixels and font weights ---------------------------------------------------
// (Those that go into option maps are ints, as the maps held them before they were named.)

inline constexpr double kGap = 12;                 // between the body's blocks
inline constexpr double kSmallGap = 8;             // under a heading or title
inline constexpr int kBold = 700;                  // the weight of titles and names
inline constexpr int kInviteCodeTextSize = 36;     // the room code
inline constexpr double kInviteCodeIconSize = 24;  // its copy (or copied) mark
inline constexpr double kInviteCodePaddingX = 16;
inline constexpr double kInviteCodePaddingY = 12;
inline constexpr double kInviteCodeOutlineWidth = 1.5;
inline constexpr int kTitleTextSize = 18;         // "Members:" and the join page's title
inline constexpr int kListedNameTextSize = 15;    // a listed session's name on the narrow layout
inline constexpr int kGroupHeadingTextSize = 14;  // "Your Sessions", "Other Sessions"
inline constexpr int kListedRowExtent = 96;       // a listed row's height before it is laid out
inline constexpr int kStatusSpinnerSize = 16;     // the list's loading spinner
inline constexpr int kStatusSpinnerStroke = 2;
inline constexpr int kFieldOutlineWidth = 1;  // the room-code field, unfocused
inline constexpr double kFieldFocusedOutlineWidth = 1.5;

// --- what a build hands its handlers ---------------------------------------------------------------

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

// A function value that runs `body` with the latest build's values, and does nothing once the
// tab has gone.
Value linked(const char* name, const std::weak_ptr<TabLink>& link,
             std::function<void(const Env&, std::span<const Value>)> body);
// Argument `i`, or nil.
inline Value arg(std::span<const Value> args, std::size_t i) { return i < args.size() ? args[i] : Value(); }

// --- handlers ---------------------------------------------------------------------------------------

// Makes the link's handlers, once per showing of the tab.
void make_link_handlers(const Link& link);

// A handler that stores the text it is given in the tab cell `cell` (through the local rebuild).
Value text_setter(const char* name, const Env& env, Value SessionTabCells::*cell);

async::Task<Value> submit_join(Env env, Value code);
void open_join_input(const Env& env);
void close_join_input(const Env& env);
// Opens a closed session; on an open one arms the close confirmation, or closes it when the
// confirmation was armed at the build that made the handler.
async::Task<Value> submit_session_open(Env env);
void close_confirm_lapsed(const Env& env);
void cancel_session_name_edit(const Env& env);
async::Task<Value> submit_session_name(Env env);
// The first press arms the delete (or hide) of the session; a second one removes it.
void press_delete(const Env& env, const Value& model);
void disarm_delete(const Env& env);
// The delete button's props for `model`'s session.
Value delete_props(const Env& env, const Value& model);

// --- pieces of the body -----------------------------------------------------------------------------

// The current session's card model.
Value current_card_model(const Env& env);
// The current session's card; `open` shows the room code, the switch and the members in it.
Element current_card(const Env& env, const Link& link, const Value& model, bool open);
// The other sessions, hosted ones first, in a lazily built scrolling list.
Element other_sessions_lists(const Env& env, const Link& link, const Value& join_error);
// Join Session and Create Session, or while `input_open` the room-code field with Cancel and Join.
Element join_area(const Env& env, bool input_open);
// The narrow layout's join page.
Element mobile_join_page(const Env& env, const Link& link, const Value& join_error);

}  // namespace zorva::ui::features::session_context::session_tab_internal
