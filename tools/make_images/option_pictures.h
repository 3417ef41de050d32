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
// The look of `key` as a wide backdrop of `width` × `height` (wider than high): the same scene,
// cut to a band around its horizon.
std::optional<QImage> backdrop_picture(const QString& key, int width, int height);

}  // namespace zorva::tools
