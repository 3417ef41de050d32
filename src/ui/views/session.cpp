#include "ui/views/session.h"

#include "ui/views/stand_in.h"

namespace zorva::ui::views::session {

Element session(const Value& authority, std::optional<double> panel_width) {
  return stand_in("ui.views.session/session",
                  panel_width ? Value::vector({authority, Value(*panel_width)}) : Value::vector({authority}));
}

Element mobile_session_view(const Value& authority) {
  return stand_in("ui.views.session/mobile-session-view", Value::vector({authority}));
}

}  // namespace zorva::ui::views::session
