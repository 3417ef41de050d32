/*
 * Registers the packed fonts with Qt on first use and remembers the family name the icon font
 * reports. icon_family() triggers the registration itself, so callers need no set order, and it
 * falls back to a fixed name when none was recorded.
 */
#include "ui/toolkit/fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include "core/log.h"

namespace zorva::ui {

using namespace literals;

namespace {

QString loaded_icon_family;

bool load_all() {
  bool ok = true;
  const char* files[] = {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
                         "MaterialIcons-Regular.ttf"};
  for (const char* f : files) {
    const QString path = QStringLiteral(":/assets/fonts/") + QString::fromLatin1(f);
    // A failed load must be seen: with the system package installed, fontconfig would still
    // resolve the family and hide it.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      ok = false;
      log::line("[UI] font failed to load", Value::map({{"font"_kw, Value(f)}}));
      continue;
    }
    // The suffix is what singles out the icon font; a second .ttf in the list would overwrite its
    // family.
    if (path.endsWith(QStringLiteral(".ttf"))) {
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (!families.isEmpty()) loaded_icon_family = families.front();
    }
  }
  return ok;
}

}  // namespace

bool ensure_fonts() {
  // The result is kept for the process, so a failed load is not tried again.
  static const bool ok = load_all();
  return ok;
}

const QStringList& fallback_families() {
  static const QStringList families{QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Sans CJK SC")};
  return families;
}

QString icon_family() {
  ensure_fonts();
  return loaded_icon_family.isEmpty() ? QStringLiteral("Material Icons") : loaded_icon_family;
}

}  // namespace zorva::ui
