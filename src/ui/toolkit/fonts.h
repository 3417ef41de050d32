// The application's fonts, packed as resources: Inter (Regular, Medium, SemiBold, Bold for the
// weights 400–700) and the icon font. Registered once per process, so text measures the same on
// every machine. Loop thread only; REQUIRES: a QGuiApplication.
#pragma once

#include <QString>

namespace zorva::ui {

// Registers the packed fonts (once). False, after logging which, when any failed to load: Qt
// then falls back to whatever the system resolves for the family.
bool ensure_fonts();

// The icon font's family.
QString icon_family();

}  // namespace zorva::ui
