#include "ui/views/scene_builder.h"

#include "ui/views/stand_in.h"

namespace zorva::ui::views::scene_builder {

Element scene_builder(const Value& options) {
  return stand_in("ui.views.scene-builder/scene-builder", Value::vector({options}));
}

}  // namespace zorva::ui::views::scene_builder
