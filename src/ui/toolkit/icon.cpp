/*
 * Looks up an icon name in a table compiled into the program and wraps the glyph in a fixed-size
 * box as centred text, so an icon is painted by the ordinary text element.
 */
#include "ui/toolkit/icon.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/log.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {

using namespace literals;

namespace {

struct IconRow {
  std::string_view name;
  char32_t code;
};

// The rows must be in ascending order of name, as std::string_view compares them, because
// icon_code_point searches them by halving; a row out of order could go unfound.
constexpr IconRow kIcons[] = {
#include "ui/toolkit/icon_codepoints.inc"
};

}  // namespace

std::optional<char32_t> icon_code_point(std::string_view name) {
  const auto it = std::lower_bound(std::begin(kIcons), std::end(kIcons), name,
                                   [](const IconRow& r, std::string_view n) { return r.name < n; });
  // lower_bound stops at the first name not below the wanted one, which for an unknown name is a
  // neighbour or the end.
  if (it == std::end(kIcons) || it->name != name) return std::nullopt;
  return it->code;
}

Element icon(std::string_view name, double size, QColor color) {
  const std::optional<char32_t> code = icon_code_point(name);
  if (!code) {
    log::line("[UI] unknown icon", Value::map({{"name"_kw, Value(name)}}));
    return sized_box(size, size);
  }
  const QString glyph = QString::fromUcs4(&*code, 1);
  const QString family = icon_family();
  const Value style = Value::map({{"family"_kw, Value(family.toStdString())},
                                  {"size"_kw, size},
                                  {"color"_kw, color_value(color)},
                                  {"line-height"_kw, 1.0}});
  return sized_box(size, size,
                   center(text(glyph.toStdString(), Value::map({{"style"_kw, style}, {"soft-wrap"_kw, false}}))));
}

}  // namespace zorva::ui
