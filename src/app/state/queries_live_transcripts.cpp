#include "app/state/queries_live_transcripts.h"

namespace zorva::app::state::queries {

Value initial_live_line_state() { return Value::map({{"session-id"_kw, Value()}, {"lines"_kw, Value::map()}}); }

const Ref<Cell>& live_user_transcripts_cell() {
  static const Ref<Cell>* cell = new Ref<Cell>(make_cell(initial_live_line_state()));
  return *cell;
}

const Ref<Cell>& remote_live_transcripts_cell() {
  static const Ref<Cell>* cell = new Ref<Cell>(make_cell(initial_live_line_state()));
  return *cell;
}

Value live_user_transcripts() { return live_user_transcripts_cell()->value(); }

Value remote_live_transcripts() { return remote_live_transcripts_cell()->value(); }

void publish_live_user_transcripts(const Value& state) {
  live_user_transcripts_cell()->reset(state.truthy() ? state : initial_live_line_state());
}

void publish_remote_live_transcripts(const Value& state) {
  remote_live_transcripts_cell()->reset(state.truthy() ? state : initial_live_line_state());
}

}  // namespace zorva::app::state::queries
