// The listen button in each listening state, at the session screen's size and at a small one,
// with its accessible label under it.
#include <chrono>
#include <string>
#include <vector>

#include "support/ui/screenshot_registry.h"
#include "ui/composites/listen_button.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace general = composites::general;

// Lays out a wall of cells, each showing a listen button above the text of its semantic label, and
// registers the wall as one screenshot. An indicator map from state() goes through ready() into
// button props, and cell() hands those same props to the button and to the label function, so a
// caption belongs to the button above it. The registration also passes pictures_decoded as its
// readiness check, which asks the shared image loader for the button's pictures.
Value state(const char* s, bool animated = false, const char* label = nullptr, const char* tip = nullptr) {
  Value m = Value::map({{"state"_kw, Value::keyword(s)}, {"animated?"_kw, animated}});
  // A null label or tip leaves its key out of the map altogether, so the button has to come up
  // with its own wording, as the "off" cell shows.
  if (label) m = std::move(m).assoc("label"_kw, label);
  if (tip) m = std::move(m).assoc("tooltip"_kw, tip);
  return m;
}

Element cell(Value props) {
  const std::string caption = general::listen_button_semantic_label(props);
  return sized_box(
      240, 290,
      column({general::listen_button(props), sized_box(0, 8),
              text(caption, Value::map({{"style"_kw, Value::map({{"color"_kw, 0xFFE8ECF2}, {"size"_kw, 11}})},
                                        {"max-lines"_kw, 3}}))}));
}

Value ready(Value ind, double size = 200, bool transitioning = false) {
  return Value::map(
      {{"ready?"_kw, true}, {"transitioning?"_kw, transitioning}, {"indicator"_kw, std::move(ind)}, {"size"_kw, size}});
}

bool pictures_decoded() {
  bool all = true;
  // These sides are the two button sizes passed to ready() below; a cell with a new size needs its
  // side added here. The loader call stands before "&& all", so one missing picture does not stop
  // the others from being requested: each call makes all eight requests.
  for (int side : {100, 200})
    for (const char* p : {general::kListenIdlePicture, general::kListenErrorPicture, general::kListenOnBottomPicture,
                          general::kListenOnTopPicture})
      all = paint::image_loader().get({p, QSize(side, side), paint::Fit::contain, QString()}) != nullptr && all;
  return all;
}

const RegisterScreen kListenButton(
    "listen_button", {1280, 640},
    [] {
      std::vector<Element> cells{
          cell(Value::map({})),
          cell(ready(state("off"))),
          cell(ready(state("starting", false, nullptr, "Opening the microphone"))),
          cell(ready(state("active", true))),
          cell(ready(state("active", true), 200, true)),
          cell(ready(state("recovering", false, "Recovering audio…", "The session connection dropped."))),
          cell(ready(state("failed", false, "The microphone could not be opened."))),
          cell(ready(state("permission-denied"))),
          cell(ready(state("failed", false, "No microphone."), 100)),
          cell(ready(state("active", true), 100)),
      };
      return overlay_host(
          colored_box(QColor(0x0D, 0x10, 0x15),
                      padding(Insets::all(16), wrap(cells, Value::map({{"spacing"_kw, 8}, {"run-spacing"_kw, 8}})))));
    },
    pictures_decoded);

}  // namespace
}  // namespace zorva::ui::testing
