/*
 * Builds three fixed tab lists, each on first use, and picks one by role. A tab carries the same
 * index in every list that has it, while its position shifts from list to list. The panel stores
 * the index but draws by position, so the two lookups scan the picked list to translate one into
 * the other.
 */
#include "ui/views/context_tab_sets.h"

#include "ui/features/session_context_choosers.h"

namespace zorva::ui::views::session {

using namespace literals;

namespace {

Value tab(const char* label, int index) {
  return Value::map({{"label"_kw, Value(label)}, {"tab-index"_kw, Value(index)}});
}

}  // namespace

const Value& shared_context_tabs() {
  static const Value tabs =
      Value::vector({tab("Mood", kMoodTab), tab("Location", kLocationTab), tab("Scene", kSceneTab),
                     tab("Session", kSessionTab), tab("Settings", kSettingsTab)});
  return tabs;
}

const Value& collaborative_context_tabs() {
  static const Value tabs = Value::vector({tab("Mood", kMoodTab), tab("Location", kLocationTab),
                                           tab("Session", kSessionTab), tab("Settings", kSettingsTab)});
  return tabs;
}

const Value& read_only_context_tabs() {
  static const Value tabs = Value::vector({tab("Session", kSessionTab), tab("Settings", kSettingsTab)});
  return tabs;
}

const Value& visible_context_tabs(const Value& collaborative_control, const Value& host) {
  if (host.truthy()) return shared_context_tabs();
  if (collaborative_control.truthy()) return collaborative_context_tabs();
  return read_only_context_tabs();
}

bool is_visible_tab(const Value& tabs, const Value& tab_index) {
  for (const Value& t : tabs.items())
    if (t.get("tab-index"_kw) == tab_index) return true;
  return false;
}

// In the collaborative set index 3 (Session) gives position 2. Index 2 (Scene) matches nothing
// there and gives 0, the same answer as for Mood, so a caller that must tell the two apart asks
// is_visible_tab first.
int visible_tab_index(const Value& tabs, const Value& tab_index) {
  int position = 0;
  for (const Value& t : tabs.items()) {
    if (t.get("tab-index"_kw) == tab_index) return position;
    ++position;
  }
  return 0;
}

// The choosers keep the same rule for their own scene list; one definition serves both.
Value with_no_scene_option(const Value& scene_names) {
  return features::session_context::with_no_scene_option(scene_names);
}

}  // namespace zorva::ui::views::session
