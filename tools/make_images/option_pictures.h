// The option pictures: one small painted scene per mood, location or scene name the
// application offers, drawn from a table of looks (sky, ground and the motifs laid over them).
// Deterministic: the same key always gives the same pixels.
#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace zorva::tools {

inline constexpr int kOptionPictureSide = 384;

// The picture of `key`; nullopt for a key the table has no look for.
std::optional<QImage> option_picture(const QString& key);

}  // namespace zorva::tools
