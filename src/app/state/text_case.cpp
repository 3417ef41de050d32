#include "app/state/text_case.h"

#include <QString>

namespace zorva::app::state::text_case {

namespace {
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string out(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}
}  // namespace

// QString's case mappings take no locale: they apply the Unicode tables, special casings included.
std::string lower_case(std::string_view utf8) { return out(q(utf8).toLower()); }
std::string upper_case(std::string_view utf8) { return out(q(utf8).toUpper()); }

std::string capitalize(std::string_view utf8) {
  const QString s = q(utf8);
  if (s.size() < 2) return out(s.toUpper());
  // A character outside the basic plane is two units; it stays whole.
  const qsizetype first = s.at(0).isHighSurrogate() && s.size() > 1 && s.at(1).isLowSurrogate() ? 2 : 1;
  return out(s.left(first).toUpper() + s.mid(first).toLower());
}

}  // namespace zorva::app::state::text_case
