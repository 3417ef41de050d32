// The ornamental frame's looks over a striped backdrop (so the glass's blur shows), in the fancy
// and the simple style: the settings' defaults, two locations' built-in frames, a bump, each
// fill, no fill, the context panel; a frame caught mid-glide; and the account loading screen.
#include <QColor>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/location_styles.h"
#include "core/qtloop/qt_loop.h"
#include "support/ui/screenshot_registry.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/account_loading_screen.h"
#include "ui/widgets/multi_line_border.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
using namespace std::chrono_literals;
namespace visual_style = app::styles::visual_style;

Value label_style(double size = 14) {
  return Value::map({{"style"_kw, Value::map({{"size"_kw, size}, {"weight"_kw, 500}, {"color"_kw, "#f0f0f0"}})}});
}

// Diagonal-ish stripes behind the frames.
Element backdrop() {
  std::vector<Element> bands;
  const QColor colors[] = {QColor(0x5a, 0x3d, 0x8a), QColor(0x1f, 0x68, 0x94), QColor(0x2f, 0x80, 0x2c),
                           QColor(0xa3, 0x2a, 0x1c)};
  for (int i = 0; i < 40; ++i) bands.push_back(sized_box(32, std::nullopt, colored_box(colors[i % 4])));
  return row(std::move(bands), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

Element card(const char* name, Value options) {
  const Element content = sized_box(220, 110, center(text(name, label_style())));
  return visual_style::multi_line_frame(std::move(options).assoc("child"_kw, content.value()));
}

Element frames(const char* style) {
  app::state::connection::init(app::state::db::default_conn_config());
  visual_style::sync(style);
  const auto scoped = [](const char* scope) {
    return Value::map({{"scope-key"_kw, Value::keyword(std::string("screens/") + scope)}});
  };
  const Element top =
      row({card("Defaults", scoped("defaults")), sized_box(40, 0),
           card("Forest", scoped("forest").assoc("frame"_kw, app::styles::image_palette::location_frame("Forest"))),
           sized_box(40, 0),
           card("Desert", scoped("desert").assoc("frame"_kw, app::styles::image_palette::location_frame("Desert")))},
          Value::map({{"main-size"_kw, "min"_kw}}));
  const Element middle =
      row({card("Bump", scoped("bump").assoc("bump-radius"_kw, 64).assoc("bump-protrusion"_kw, 22)), sized_box(40, 0),
           card("Slate", scoped("slate").assoc("fill"_kw, "slate"_kw)), sized_box(40, 0),
           card("Parchment", scoped("parchment").assoc("fill"_kw, "parchment"_kw))},
          Value::map({{"main-size"_kw, "min"_kw}}));
  const Element bottom =
      row({card("No fill", scoped("none").assoc("fill"_kw, "none"_kw)), sized_box(40, 0),
           visual_style::context_panel(sized_box(220, 110, center(text("Context panel", label_style()))))},
          Value::map({{"main-size"_kw, "min"_kw}}));
  return stack({backdrop(), center(column({top, sized_box(0, 40), middle, sized_box(0, 28), bottom},
                                          Value::map({{"main-size"_kw, "min"_kw}})))},
               Value::map({{"fit"_kw, "expand"_kw}}));
}

// A frame half-way from glass with a sharp outline to slate with rounded corners and no outer line.
Element glide() {
  app::state::connection::init(app::state::db::default_conn_config());
  visual_style::sync("fancy");
  auto builds = std::make_shared<int>(0);
  return stack(
      {backdrop(), center(stateful_builder([builds](RenderNode&, const RebuildFn& rebuild) {
         // The first build shows the old look; the next one hands the frame the new look.
         const bool changed = ++*builds > 1;
         if (!changed) rebuild();
         widgets::MultiLineBorder b{
             .child = sized_box(400, 240, center(text(changed ? "Gliding to slate" : "Glass", label_style(16)))),
             .color = changed ? QColor(0x5f, 0xb0, 0x6a) : QColor(0xc6, 0xa0, 0x52),
             .outerRadius = changed ? 8.0 : 0.0,
             .stepRadius = changed ? 6.0 : 0.0,
             .innerRadius = changed ? 14.0 : 0.0,
             .inset = 7,
             .gap = changed ? 11.0 : 7.0,
             .outerLine = !changed,
             .padding = {},
             .glass = !changed,
             .slate = changed,
             .key = {}};
         return Element(b);
       }))},
      Value::map({{"fit"_kw, "expand"_kw}}));
}

// Waits for the logo's decode, so that the picture shows it (decodes finish off the loop).
void preload_logo() {
  auto* loop = dynamic_cast<async::QtLoop*>(async::Loop::current_or_null());
  if (loop == nullptr) return;
  bool done = false;
  paint::image_loader()
      .preload({QStringLiteral("assets/images/AILogoMark.png"), QSize(132, 132), paint::Fit::contain, {}})
      .then([&](bool) { done = true; });
  loop->pump_until([&] { return done; }, 10s);
}

Element loading() {
  preload_logo();
  return widgets::AccountLoadingScreen{.label = "Restoring your session", .progress = 0.62};
}

const RegisterScreen kFancy("frames_fancy", {1280, 720}, [] { return frames("fancy"); });
const RegisterScreen kSimple("frames_simple", {1280, 720}, [] { return frames("simple"); });
// 94 frames: 1.5 s into the glide.
const RegisterScreen kGlide("frames_mid_glide", {800, 480}, glide, 94);
// 360 frames: the ring has glided to 0.62 (5.58 s).
const RegisterScreen kLoading("account_loading", {1280, 720}, loading, 360);
const RegisterScreen kLoadingSmall("account_loading_small", {640, 480}, loading, 120);

}  // namespace
}  // namespace zorva::ui::testing
