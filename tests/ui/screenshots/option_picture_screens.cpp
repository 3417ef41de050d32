// The option pictures the application ships, each under the names that pick it, and session
// visuals: pictures beside the dominant colour the session screen would measure for them, and the
// hand-made colours of the palette's titles.
#include <memory>
#include <string>

#include "app/styles/image_palette.h"
#include "support/ui/screenshot_registry.h"
#include "ui/composites/context_option_images.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/network_image.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/views/session_visuals.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace general = composites::general;

// The option's picture decoded now (the screenshot cannot wait for the loader's worker).
struct PicturePainter final : CustomPainter {
  explicit PicturePainter(std::string path) : path(std::move(path)) {}
  void paint(QPainter& p, QSizeF size) const override {
    // The picture is decoded in device pixels and drawn into a logical rectangle. At a ratio of 2,
    // a side of 150 is decoded as 300 × 300, so it is not enlarged when drawn.
    const double dpr = p.device()->devicePixelRatioF();
    const paint::Picture picture =
        paint::decode_picture({QString::fromStdString(path), (size * dpr).toSize(), paint::Fit::cover, {}});
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Only the first frame is drawn, so an animated picture appears as a still. The path must lead
    // to a picture that decodes to at least one frame.
    p.drawImage(QRectF(QPointF(), size), picture.frames.front());
  }
  // A new painter never asks for a repaint, even with another path. That suits these screens,
  // where a painter's picture stays the same.
  bool should_repaint(const CustomPainter&) const override { return false; }
  std::string path;
};

Element label(const std::string& s, double size = 11) {
  return text(
      s, Value::map({{"style"_kw, Value::map({{"color"_kw, 0xFFE8ECF2}, {"size"_kw, size}})}, {"max-lines"_kw, 1}}));
}

Element picture(const std::string& path, double side) {
  return custom_paint(std::make_shared<PicturePainter>(path), {}, QSizeF(side, side));
}

// The caption puts the option's name beside the image key it resolves to, so names that share a
// picture can be told apart from names with their own. Of the 176 in height, the picture takes 150
// and leaves 26 for the caption.
Element tile(const char* option) {
  const std::string path = general::context_option_to_image_asset(Value(option));
  return sized_box(
      150, 176,
      column({picture(path, 150), label(std::string(option) + " → " + general::option_to_image_key(Value(option)))}));
}

// The size fits 32 options: 1280 less 2 × 16 of padding leaves 1248, room for 7 tiles (7 × 150 + 6
// × 8 = 1098) but not 8 (1256). That makes 5 rows, 5 × 176 + 4 × 8 = 912 high, or 944 with
// padding. A sixth row would need a taller screen.
const RegisterScreen kOptionPictures("option_pictures", {1280, 960}, [] {
  const char* const options[] = {
      "Casual",      "Fighting", "Action", "Ominous", "Whimsical",      "Lamenting",   "Unspecified",   "Temple",
      "Countryside", "Void",     "City",   "Ocean",   "Manor",          "Shadow",      "Campfire",      "Desert",
      "Mountain",    "Swamp",    "Shop",   "Forest",  "Tundra",         "Tavern",      "Volcano",       "Calm",
      "Tense",       "Joyful",   "Eerie",  "Dungeon", "Tavern Evening", "Forest Path", "Dungeon Crawl", "City Market"};
  std::vector<Element> tiles;
  for (const char* o : options) tiles.push_back(tile(o));
  return colored_box(QColor(0x0D, 0x10, 0x15),
                     padding(Insets::all(16), wrap(tiles, Value::map({{"spacing"_kw, 8}, {"run-spacing"_kw, 8}}))));
});

// The colour the measurement takes: the picture decoded at 48 × 48, its largest swatch.
QColor dominant(const std::string& path) {
  // The side comes from the session view's own constant, so a change there also changes the
  // colours measured here.
  const int side = views::session::kOverlayMeasureSide;
  const paint::Picture p =
      paint::decode_picture({QString::fromStdString(path), QSize(side, side), paint::Fit::fill, {}});
  const auto swatch = paint::quantize(p.frames.front()).dominant();
  // Quantizing may yield no dominant swatch; the session view's fallback colour then stands in,
  // the same one the last tile of the screen shows.
  return swatch ? swatch->color : QColor::fromRgba(views::session::overlay_fallback_base_color);
}

Element swatch(QColor c, const std::string& caption) {
  return column({sized_box(150, 6), sized_box(150, 34, colored_box(c)), label(caption, 10)});
}

// Seven measured pictures fill one row: 7 × 150 + 6 × 12 = 1122 of the 1248 available, and an
// eighth would wrap.
const RegisterScreen kSessionVisuals("session_visuals", {1280, 520}, [] {
  std::vector<Element> measured;
  for (const char* o : {"Forest", "Desert", "Ocean", "Volcano", "Tavern", "Void", "Whimsical"}) {
    const std::string path = general::context_option_to_image_asset(Value(o));
    measured.push_back(
        sized_box(150, 230, column({picture(path, 150), swatch(dominant(path), std::string(o) + ": measured")})));
  }
  std::vector<Element> listed;
  // One tile for each row of the palette. The image url is blank, so there is no picture to go by
  // and the title has to pick the colour.
  for (const auto& row : app::styles::image_palette::image_color_rows()) {
    const Value visual = views::session::fallback_session_visual(
        Value::map({{"current-image-name"_kw, Value(std::string(row.title))}, {"current-image-url"_kw, "  "}}));
    // The map holds the colour as a 64-bit integer, narrowed here to Qt's 32-bit ARGB. fromRgba
    // keeps the alpha byte, which the plain QColor(QRgb) constructor would ignore.
    const QColor base = QColor::fromRgba(static_cast<QRgb>(visual.get("base-color"_kw).as_int()));
    const Value border = visual.get("border-color"_kw);
    listed.push_back(sized_box(150, 80,
                               decorated_box(Decoration::from(Value::map(
                                                 {{"color"_kw, static_cast<std::int64_t>(base.rgba())},
                                                  {"border"_kw, Value::map({{"width"_kw, 3}, {"color"_kw, border}})}})),
                                             padding(Insets::all(8), label(std::string(row.title))))));
  }
  listed.push_back(sized_box(150, 80,
                             colored_box(QColor::fromRgba(views::session::overlay_fallback_base_color),
                                         padding(Insets::all(8), label("no colour known")))));
  return colored_box(
      QColor(0x0D, 0x10, 0x15),
      padding(Insets::all(16), column({wrap(measured, Value::map({{"spacing"_kw, 12}})), sized_box(1, 16),
                                       wrap(listed, Value::map({{"spacing"_kw, 12}, {"run-spacing"_kw, 12}}))})));
});

}  // namespace
}  // namespace zorva::ui::testing
