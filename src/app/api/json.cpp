#include "app/api/json.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/edn.h"

namespace zorva::api::json {

namespace {

Value from_json(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return Value(j.toBool());
    case QJsonValue::Double: {
      const double d = j.toDouble();
      if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) return Value(static_cast<std::int64_t>(d));
      return Value(d);
    }
    case QJsonValue::String:
      return Value(j.toString().toStdString());
    case QJsonValue::Array: {
      VectorBuilder b;
      for (const QJsonValue& x : j.toArray()) b.conj(from_json(x));
      return std::move(b).build();
    }
    case QJsonValue::Object: {
      MapBuilder b;
      const QJsonObject o = j.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) b.assoc(Value(it.key().toStdString()), from_json(it.value()));
      return std::move(b).build();
    }
    default:
      return Value();
  }
}

QString key_text(const Value& k) {
  return QString::fromStdString(k.is_keyword() ? std::string(k.qualified_name()) : to_text(k));
}

QJsonValue to_json(const Value& v) {
  switch (v.kind()) {
    case Kind::boolean:
      return QJsonValue(v.as_bool());
    case Kind::int64:
      return QJsonValue(static_cast<qint64>(v.as_int()));
    case Kind::float64:
      return QJsonValue(v.as_double());
    case Kind::string:
      return QJsonValue(QString::fromStdString(std::string(v.as_string())));
    case Kind::keyword:
      return QJsonValue(key_text(v));
    case Kind::vector:
    case Kind::list: {
      QJsonArray a;
      for (const Value& x : v.items()) a.append(to_json(x));
      return a;
    }
    case Kind::map: {
      QJsonObject o;
      for (const MapEntry& e : v.entries()) o.insert(key_text(e.key), to_json(e.val));
      return o;
    }
    default:
      return QJsonValue(QJsonValue::Null);
  }
}

}  // namespace

Value read(std::string_view text) {
  if (text.size() > kMaxBytes) return Value();
  QJsonParseError error;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError) return Value();
  if (doc.isObject()) return from_json(doc.object());
  if (doc.isArray()) return from_json(doc.array());
  return Value();
}

Parsed parse(std::string_view text) {
  if (text.size() > kMaxBytes) {
    return {Value(), "JSON text longer than " + std::to_string(kMaxBytes) + " bytes", kMaxBytes};
  }
  // Qt reads only an object or an array at the top level: a one-element array around the text
  // reads every kind, and a text that is more than one value fails as it should.
  QByteArray wrapped;
  wrapped.reserve(static_cast<qsizetype>(text.size()) + 2);
  wrapped.append('[');
  wrapped.append(text.data(), static_cast<qsizetype>(text.size()));
  wrapped.append(']');
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
  if (error.error != QJsonParseError::NoError) {
    const auto at = static_cast<std::size_t>(std::max(error.offset - 1, 0));
    return {Value(), error.errorString().toStdString(), std::min(at, text.size())};
  }
  const QJsonArray one = doc.array();
  if (one.size() != 1) return {Value(), "expected one JSON value", 0};
  return {from_json(one.at(0)), {}, 0};
}

std::string write(const Value& v) {
  const QJsonValue j = to_json(v);
  if (j.isObject()) return QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).toStdString();
  if (j.isArray()) return QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).toStdString();
  return "null";
}

}  // namespace zorva::api::json
