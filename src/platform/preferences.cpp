#include "platform/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace zorva::platform {

namespace {

void require_key(std::string_view key) {
  if (key.empty()) throw Error("A preference key must not be empty.");
}

QString qt_text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// --- stored forms ---------------------------------------------------------------------------------

namespace preference_format {

namespace {

bool is_plain_key_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class T>
std::optional<T> parse_number(std::string_view s) {
  T out{};
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, out);
  if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string escape_key(std::string_view key) { return text::percent_encode(key, is_plain_key_byte); }

std::optional<std::string> unescape_key(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char ch = escaped[i];
    if (ch != '%') {
      if (!is_plain_key_byte(static_cast<unsigned char>(ch))) return std::nullopt;
      out += ch;
      continue;
    }
    if (i + 2 >= escaped.size()) return std::nullopt;
    const int hi = hex_digit(escaped[i + 1]);
    const int lo = hex_digit(escaped[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(hi * 16 + lo);
    // A byte that escape_key() keeps is never escaped, so the escaped form of a key is unique.
    if (is_plain_key_byte(byte)) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string encode(const PreferenceValue& value) {
  struct Encoder {
    std::string operator()(const std::string& s) const { return "s:" + s; }
    std::string operator()(std::int64_t i) const { return "i:" + std::to_string(i); }
    std::string operator()(bool b) const { return b ? "b:true" : "b:false"; }
    std::string operator()(double d) const {
      if (std::isnan(d)) return "d:nan";
      if (std::isinf(d)) return d > 0 ? "d:inf" : "d:-inf";
      char buf[64];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      return "d:" + std::string(buf, ec == std::errc() ? end : buf);
    }
  };
  return std::visit(Encoder{}, value);
}

std::optional<PreferenceValue> decode(std::string_view stored) {
  if (stored.size() < 2 || stored[1] != ':') return std::nullopt;
  const std::string_view payload = stored.substr(2);
  switch (stored[0]) {
    case 's':
      return PreferenceValue(std::string(payload));
    case 'i':
      if (auto i = parse_number<std::int64_t>(payload)) return PreferenceValue(*i);
      return std::nullopt;
    case 'd':
      if (payload == "nan") return PreferenceValue(std::nan(""));
      if (payload == "inf") return PreferenceValue(HUGE_VAL);
      if (payload == "-inf") return PreferenceValue(-HUGE_VAL);
      if (payload.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
      if (auto d = parse_number<double>(payload)) return PreferenceValue(*d);
      return std::nullopt;
    case 'b':
      if (payload == "true") return PreferenceValue(true);
      if (payload == "false") return PreferenceValue(false);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace preference_format

// --- typed reads ------------------------------------------------------------------------------------

namespace {

template <class T>
std::optional<T> typed(const std::optional<PreferenceValue>& v) {
  if (v)
    if (const T* t = std::get_if<T>(&*v)) return *t;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Preferences::get_string(std::string_view key) const { return typed<std::string>(get(key)); }
std::optional<bool> Preferences::get_bool(std::string_view key) const { return typed<bool>(get(key)); }
std::optional<std::int64_t> Preferences::get_int(std::string_view key) const { return typed<std::int64_t>(get(key)); }

std::optional<double> Preferences::get_double(std::string_view key) const {
  const std::optional<PreferenceValue> v = get(key);
  if (const auto i = typed<std::int64_t>(v)) return static_cast<double>(*i);
  return typed<double>(v);
}

// --- INI file ----------------------------------------------------------------------------------------

std::string SettingsPreferences::default_path() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
         "/zorva/preferences.ini";
}

SettingsPreferences::SettingsPreferences(const std::string& path)
    : path_(path), settings_(std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat)) {
  // Keys are written as they are; QSettings' own fallbacks (other scopes, system files) stay off,
  // since the constructor names one file.
  settings_->setFallbacksEnabled(false);
}

SettingsPreferences::~SettingsPreferences() = default;

std::optional<PreferenceValue> SettingsPreferences::get(std::string_view key) const {
  require_key(key);
  const QVariant stored = settings_->value(qt_text(preference_format::escape_key(key)));
  // Anything but a text (a list that a hand-edited file made of a line with commas) is unreadable.
  if (!stored.isValid() || stored.typeId() != QMetaType::QString) return std::nullopt;
  return preference_format::decode(stored.toString().toStdString());
}

void SettingsPreferences::set(std::string_view key, PreferenceValue value) {
  require_key(key);
  settings_->setValue(qt_text(preference_format::escape_key(key)), qt_text(preference_format::encode(value)));
  save();
}

void SettingsPreferences::remove(std::string_view key) {
  require_key(key);
  const QString name = qt_text(preference_format::escape_key(key));
  if (!settings_->contains(name)) return;
  settings_->remove(name);
  save();
}

std::vector<std::string> SettingsPreferences::keys() const {
  std::vector<std::string> out;
  for (const QString& name : settings_->childKeys()) {
    std::optional<std::string> key = preference_format::unescape_key(name.toStdString());
    if (key && get(*key)) out.push_back(std::move(*key));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void SettingsPreferences::save() {
  // What no write of ours produced (a damaged or hand-edited file) would otherwise be written
  // back on every save; it reads as missing, so it goes. QSettings cannot remove every name it
  // read from junk, so the readable entries are written afresh instead.
  std::vector<std::pair<QString, QVariant>> readable;
  bool junk = false;
  for (const QString& name : settings_->allKeys()) {
    const std::optional<std::string> key = preference_format::unescape_key(name.toStdString());
    if (key && get(*key))
      readable.emplace_back(name, settings_->value(name));
    else
      junk = true;
  }
  if (junk) {
    settings_->clear();
    for (const auto& [name, value] : readable) settings_->setValue(name, value);
  }
  QDir().mkpath(QFileInfo(QString::fromStdString(path_)).absolutePath());
  settings_->sync();
  if (settings_->status() == QSettings::AccessError)
    throw Error("The preferences could not be saved.", Value::map({{"path"_kw, path_}}));
}

// --- memory ------------------------------------------------------------------------------------------

std::optional<PreferenceValue> MemoryPreferences::get(std::string_view key) const {
  require_key(key);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryPreferences::set(std::string_view key, PreferenceValue value) {
  require_key(key);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryPreferences::remove(std::string_view key) {
  require_key(key);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

std::vector<std::string> MemoryPreferences::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : values_) out.push_back(k);
  return out;
}

}  // namespace zorva::platform
