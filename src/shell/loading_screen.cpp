/*
 * Looks a restore stage up in two constant tables and builds the account loader from the label and
 * fraction found. The tables share their keys, and both lookups have a fallback, so the loader can
 * be drawn for any stage value.
 */
#include "shell/loading_screen.h"

#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/widgets/account_loading_screen.h"

namespace zorva::shell {

using namespace literals;

const Value& loading_stage_label() {
  static const Value table = Value::map({{"checking-account"_kw, Value("Checking your account")},
                                         {"opening-account"_kw, Value("Opening your account")},
                                         {"restoring-settings"_kw, Value("Restoring your settings")},
                                         {"loading-library"_kw, Value("Loading your library")},
                                         {"joining-session"_kw, Value("Joining your session")}});
  return table;
}

// Keep the keys the same as in loading_stage_label(): a stage missing here would show its own
// label beside the fallback fraction.
const Value& loading_stage_progress() {
  static const Value table = Value::map({{"checking-account"_kw, Value(0.16)},
                                         {"opening-account"_kw, Value(0.34)},
                                         {"restoring-settings"_kw, Value(0.52)},
                                         {"loading-library"_kw, Value(0.74)},
                                         {"joining-session"_kw, Value(0.94)}});
  return table;
}

// The fallback repeats the "checking-account" label, so the two texts have to be changed together.
std::string loading_label(const Value& stage) {
  const Value label = loading_stage_label().get(stage);
  return label.is_string() ? std::string(label.as_string()) : std::string("Checking your account");
}

// For example, "loading-library" gives 0.74, while nil gives 0.16, a copy of the
// "checking-account" entry that has to follow it.
double loading_progress(const Value& stage) {
  const Value progress = loading_stage_progress().get(stage);
  return progress.is_number() ? progress.as_number() : 0.16;
}

ui::Element auth_loading_screen(const Value& stage) {
  return ui::widgets::AccountLoadingScreen{.label = loading_label(stage),
                                           .progress = loading_progress(stage),
                                           .accentColor = app::styles::qcolor(app::styles::themes::accent_primary),
                                           .textColor = app::styles::qcolor(app::styles::themes::text_primary)};
}

}  // namespace zorva::shell
