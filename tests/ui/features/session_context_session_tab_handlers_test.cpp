// Spans session_context_session_tab_handlers.cpp and settings_sections.cpp.
// The two display-name fields say how long a name may be, and a name past it is refused with words
// before anything is sent: the Session tab's member editor (Save and Enter alike) over the
// development backend, and the Settings tab's account field.
#include "session_tab_fixture.h"
#include "ui/features/settings_sections.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::features::session_context {
namespace session_tab_handlers_test {

namespace themes = app::styles::themes;

// The note under the member editor's name field, or nullptr.
const RenderNode* name_note(const ui::testing::UiHarness& h) {
  for (const RenderNode* n : h.find_all("padding"_kw))
    if (n->element().key() == Value("member-display-name-note")) return n;
  return nullptr;
}

TEST_F(SessionTabTest, TheMemberEditorSaysTheLimitAndALongerNameIsRefusedBeforeSending) {
  place_in(user, true);
  show(host_authority());
  Value self;
  for (const Value& m : app::state::queries::subscribe_to_session_members()->value().items())
    if (m.get("self?"_kw).truthy()) self = m;
  ASSERT_TRUE(self.get("id"_kw).is_string());

  struct Row {
    std::string draft;
    std::string note;
    bool refused;
  };
  const Row rows[] = {{std::string(300, 'x'), "A display name has at most 40 characters.", true},
                      {std::string(41, 'x'), "A display name has at most 40 characters.", true},
                      {std::string(40, 'x'), "At most 40 characters.", false},
                      {"Countess", "At most 40 characters.", false}};
  std::size_t sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.draft.size());
    tab_cells().editing_member_id = self.get("id"_kw);
    tab_cells().member_display_name_draft = Value(row.draft);
    show(host_authority());
    const RenderNode* note = name_note(h);
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->child_count(), 1u);
    const RenderNode* line = &note->child(0);
    EXPECT_EQ(line->element().prop("text"_kw), Value(row.note));
    const QColor expected = row.refused ? app::styles::qcolor(themes::error_color)
                                        : color_from(app::styles::styles::input_hint_text().get("color"_kw));
    EXPECT_EQ(color_from(line->element().prop("style"_kw).get("color"_kw)), expected);

    // Save, then Enter in the field: both send the name, or neither does.
    tap_text("Save");
    settle();
    if (!row.refused) until_received("/v1/session/update-display-name", ++sent);
    EXPECT_EQ(backend->requests_to("/v1/session/update-display-name").size(), sent);
    // Another name of the same length: the one just saved would be no change.
    std::string again = row.draft;
    again.back() = again.back() == 'z' ? 'y' : 'z';
    tab_cells().editing_member_id = self.get("id"_kw);
    tab_cells().member_display_name_draft = Value(again);
    show(host_authority());
    const RenderNode* field = nullptr;
    for (const RenderNode* n : h.find_all("text-field"_kw))
      if (n->element().key() == Value("member-display-name-field")) field = n;
    ASSERT_NE(field, nullptr);
    const Value enter = field->element().prop("on-submit"_kw);
    ASSERT_FALSE(enter.is_nil()) << "Enter in the field saves";
    call_fn(enter, {Value(again)});
    settle();
    if (!row.refused) until_received("/v1/session/update-display-name", ++sent);
    EXPECT_EQ(backend->requests_to("/v1/session/update-display-name").size(), sent);
    if (row.refused) EXPECT_EQ(tab_cells().editing_member_id, self.get("id"_kw)) << "the editor stays open";
  }
}

TEST(AccountDisplayNameField, WhileEditingItSaysTheLimit) {
  ui::testing::UiHarness h{{500, 400}};
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing);
    h.mount(sized_box(
        480, 300,
        settings::account_section(Value::map(
            {{"account-email"_kw, "a@x.test"}, {"display-name"_kw, "Ada"}, {"display-name-editing?"_kw, editing}}))));
    h.step(2);
    bool said = false;
    for (const RenderNode* n : h.find_all("text"_kw))
      said = said || n->element().prop("text"_kw) == Value("At most 40 characters.");
    EXPECT_EQ(said, editing);
  }
}

}  // namespace session_tab_handlers_test
}  // namespace zorva::ui::features::session_context
