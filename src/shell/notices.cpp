/*
 * Queues notices in one shared cell and draws the oldest as a banner. give_notice filters by title
 * and appends, dismiss_notice drops the front, and the banner watches the cell, so each change
 * redraws it. The set of titles already given is kept apart from the queue and survives a
 * dismissal, which stops a returning cause from showing again. Stores feed the queue through
 * callbacks set by install_store_notices.
 */
#include "shell/notices.h"

#include <set>

#include "app/styles/themes.h"
#include "core/fn.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/watch.h"

namespace zorva::shell {

using namespace literals;
namespace themes = app::styles::themes;

namespace {

// Titles given in this run. A dismissal leaves its title here; only reset_notices clears the set.
std::set<std::string>& given() {
  static std::set<std::string> titles;
  return titles;
}

constexpr double kNoticeWidth = 520;

Value argb(app::styles::Color c) { return Value(static_cast<std::int64_t>(c.argb)); }

// Without a weight the key is left out of the style map altogether, rather than set to nil.
Value text_style(app::styles::Color color, std::optional<int> weight = std::nullopt) {
  Value s = Value::map({{"color"_kw, argb(color)}});
  if (weight) s = std::move(s).assoc("weight"_kw, static_cast<std::int64_t>(*weight));
  return Value::map({{"style"_kw, s}});
}

ui::Element card(const Value& notice) {
  using namespace ui;
  const Decoration box = Decoration::from(
      Value::map({{"color"_kw, argb(themes::bg_elevated)},
                  {"border"_kw, Value::map({{"width"_kw, 1}, {"color"_kw, argb(themes::warning_color)}})},
                  {"radius"_kw, 12}}));
  const std::string title(notice.get("title"_kw).as_string());
  const std::string body(notice.get("text"_kw).as_string());
  Element words = column({text(title, text_style(themes::text_primary, 700)), sized_box(std::nullopt, 6),
                          text(body, text_style(themes::text_secondary))},
                         Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
  // The words are expanded and so take the width the button leaves, which holds the button at the
  // card's right end however short the text is.
  Element close = icon_button(Value::map({{"icon"_kw, "close"},
                                          {"color"_kw, argb(themes::text_secondary)},
                                          {"tooltip"_kw, "Dismiss"},
                                          {"on-pressed"_kw, make_fn("dismiss-run-notice", [](std::span<const Value>) {
                                             // The button does not remember which notice it
                                             // belongs to. It removes the front of the queue, and
                                             // that is the one the banner draws.
                                             dismiss_notice();
                                             return Value();
                                           })}}));
  // At most kNoticeWidth wide in the top-left corner, so that the controls along the window's top
  // and right edges stay in reach while it shows.
  return semantics(
      Value::map({{"label"_kw, title + ". " + body}, {"live"_kw, true}}),
      padding(Insets::all(16),
              constrained_box(Constraints{0, kNoticeWidth, 0, kInfinity},
                              decorated_box(box, padding(Insets{20, 14, 8, 14},
                                                         row({expanded(std::move(words)), std::move(close)},
                                                             Value::map({{"cross-align"_kw, "start"_kw}})))))));
}

}  // namespace

const Ref<app::state::Cell>& notices() {
  static const Ref<app::state::Cell> cell = app::state::make_cell(Value::vector({}));
  return cell;
}

void give_notice(const std::string& title, const std::string& text) {
  // Only the title decides. If the model notice is given for one reason and later for another, the
  // second text is dropped, even after the first was dismissed.
  if (!given().insert(title).second) return;
  // The cell gets a new vector with the notice at its end, so the one on show stays in front.
  notices()->reset(notices()->value().conj(Value::map({{"title"_kw, title}, {"text"_kw, text}})));
}

void dismiss_notice() {
  const Value now = notices()->value();
  // A dismissal with nothing queued leaves the cell untouched and wakes no watcher.
  if (now.empty()) return;
  VectorBuilder rest;
  bool first = true;
  for (const Value& n : now.items()) {
    // std::exchange yields true on the first pass only, so just the front item is skipped: A, B, C
    // becomes B, C.
    if (!std::exchange(first, false)) rest.conj(n);
  }
  notices()->reset(std::move(rest).build());
}

void reset_notices() {
  // Both parts have to go. With the titles kept, a later give_notice for one of them would be
  // refused although the queue is empty.
  given().clear();
  notices()->reset(Value::vector({}));
}

ui::Element notices_banner() {
  return ui::watch_cell(notices(), [](ui::RenderNode&, const Value& shown) {
    if (shown.empty()) return ui::sized_box(0, 0);
    return card(shown.items().front());
  });
}

void give_model_not_stored_notice(const std::string& reason) {
  give_notice(kModelNotStoredTitle, "The on-device speech model could not be stored (" + reason +
                                        "), so Zorva listens through the hosted service instead.");
}

void install_store_notices(const std::shared_ptr<platform::Preferences>& preferences,
                           const std::shared_ptr<platform::CredentialStore>& credentials) {
  // Either store may be null, in which case it simply gets no callback.
  if (preferences) {
    std::string where = "its settings file";
    // Only SettingsPreferences is asked for a path; with another kind of store the notice keeps
    // the general wording.
    if (auto* file = dynamic_cast<platform::SettingsPreferences*>(preferences.get()))
      where = "its settings file " + file->path();
    // The text is captured by value because the callback outlives this function. It may fire
    // repeatedly, as give_notice lets the title through once.
    preferences->on_not_kept([where] {
      give_notice(kSettingsNotKeptTitle,
                  "Zorva cannot write " + where + ". Settings you change now last only until Zorva closes.");
    });
  }
  if (credentials) {
    credentials->on_not_kept([] {
      give_notice(kSignInNotKeptTitle,
                  "No keyring (Secret Service) answered, so you will have to sign in again the next time Zorva "
                  "starts.");
    });
  }
}

}  // namespace zorva::shell
