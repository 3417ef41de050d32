/*
 * Holds the screen's single set of cells, created on first use.
 */
#include "ui/views/scene_builder_state.h"

namespace zorva::ui::views::scene_builder {

SceneBuilderCells& scene_builder_cells() {
  static SceneBuilderCells cells;
  return cells;
}

}  // namespace zorva::ui::views::scene_builder
