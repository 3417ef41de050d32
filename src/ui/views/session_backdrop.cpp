#include "ui/views/session_backdrop.h"

#include "app/styles/visual_style.h"
#include "ui/components/background_image.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::views::session {

using namespace literals;

Element session_backdrop_overlay() { return colored_box(QColor::fromRgba(kSessionBackdropTint)); }

Element session_backdrop(Element child, const Value& visual, double right_inset) {
  const Value request = Value::map({{"image-key"_kw, visual.get("image-key"_kw)}, {"image-url"_kw, visual.get("image-url"_kw)}});
  std::vector<Element> layers = {positioned_fill(colored_box(app::styles::qcolor(app::styles::visual_style::bg_primary()))),
                                 components::background_image::session_backdrop_image(request),
                                 positioned_fill(session_backdrop_overlay())};
  if (!child.is_empty())
    layers.push_back(positioned(Edges{0, 0, right_inset > 0 ? right_inset : 0, 0, {}, {}}, center(std::move(child))));
  return positioned_fill(stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}})));
}

}  // namespace zorva::ui::views::session
