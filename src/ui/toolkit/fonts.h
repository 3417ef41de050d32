// The application's fonts, packed as resources: Inter (Regular, Medium, SemiBold, Bold for the
// weights 400–700) and the icon font. Registered once per process, so text measures the same on
// every machine. Loop thread only; REQUIRES: a QGuiApplication.
#pragma once

#include <QString>
#include <QStringList>

namespace zorva::ui {

// Registers the packed fonts (once). False, after logging which, when any failed to load: Qt
// then falls back to whatever the system resolves for the family.
bool ensure_fonts();

// The icon font's family.
QString icon_family();

// The families every style falls back to, in order, for what its own family lacks: colour emoji,
// then CJK (the system's font set, installed by scripts/setup). Glyphs no family has are left to
// fontconfig.
const QStringList& fallback_families();

}  // namespace zorva::ui
