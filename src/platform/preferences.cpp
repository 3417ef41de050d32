#include "platform/preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/log.h"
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
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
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

namespace {

// The file is read and written by these two functions rather than QSettings' own INI code. That
// code turns "@Variant(...)" values into objects through QDataStream, where a damaged file's sizes
// are believed and can ask for gigabytes. Here every entry of the file is a text: the subset of the
// INI format that QSettings writes for the root keys of text values, so files stay readable both
// ways. An entry outside that subset (another section, a list, a typed "@..." value, a key escaped
// some other way) is left out, as though it were not in the file.

bool is_ini_key_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// QSettings' key escaping narrowed to escape_key() results: the only byte they hold that it
// escapes is '%', written "%25".
std::optional<QString> read_ini_key(QByteArrayView raw) {
  QString out;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (is_ini_key_byte(c)) {
      out += QLatin1Char(static_cast<char>(c));
    } else if (c == '%' && raw.sliced(i).startsWith("%25")) {
      out += QLatin1Char('%');
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A value as QSettings reads it: spaces around it, "quoted" parts and C-like escapes. nullopt for
// a list (a comma outside quotes) and for a text that starts with '@' (a typed value).
std::optional<QString> read_ini_value(QByteArrayView raw) {
  QString out;
  qsizetype keep = 0;  // trailing spaces before this length came from quotes or escapes
  bool quoted = false;
  bool in_quotes = false;
  qsizetype i = 0;
  auto skip_spaces = [&] {
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  };
  skip_spaces();
  while (i < raw.size()) {
    const char ch = raw[i];
    if (ch == '\\') {
      if (++i >= raw.size()) break;
      const char e = raw[i++];
      static constexpr std::pair<char, char> kEscapes[] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
      const auto* named =
          std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](const auto& p) { return p.first == e; });
      if (named != std::end(kEscapes)) {
        out += QLatin1Char(named->second);
      } else if (e == 'x' || (e >= '0' && e <= '7')) {
        const bool hex = e == 'x';
        char16_t unit = hex ? 0 : static_cast<char16_t>(e - '0');
        bool digits = !hex;
        while (i < raw.size() && (hex ? is_hex(raw[i]) : (raw[i] >= '0' && raw[i] <= '7'))) {
          const char d = raw[i++];
          const int digit = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
          unit = static_cast<char16_t>(unit * (hex ? 16 : 8) + digit);
          digits = true;
        }
        if (digits) out += QChar(unit);
      } else if (e == '\r' || e == '\n') {
        // A line continued; "\r\n" and "\n\r" are one line end.
        if (i < raw.size() && (raw[i] == '\r' || raw[i] == '\n') && raw[i] != e) ++i;
      }
      keep = out.size();
    } else if (ch == '"') {
      ++i;
      quoted = true;
      in_quotes = !in_quotes;
      if (!in_quotes) {
        keep = out.size();
        skip_spaces();
      }
    } else if (ch == ',' && !in_quotes) {
      return std::nullopt;
    } else {
      qsizetype j = i + 1;
      while (j < raw.size() && raw[j] != '\\' && raw[j] != '"' && raw[j] != ',') ++j;
      out += QString::fromUtf8(raw.sliced(i, j - i));
      i = j;
    }
  }
  if (!quoted)
    while (out.size() > keep && (out.back() == QLatin1Char(' ') || out.back() == QLatin1Char('\t'))) out.chop(1);
  if (out.startsWith(QLatin1Char('@'))) return std::nullopt;
  return out;
}

bool is_ini_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool read_ini(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray data = device.readAll();
  const qsizetype size = data.size();
  bool in_root = true;  // before any section, or in [General]
  qsizetype pos = 0;
  while (pos < size) {
    // One logical line, split as QSettings splits it: a line end or ';' inside quotes, or after a
    // backslash, does not end it; ';' at its start makes it a comment.
    while (pos < size && is_ini_space(data[pos])) ++pos;
    const qsizetype start = pos;
    qsizetype equals = -1;
    bool in_quotes = false;
    if (pos < size && data[pos] == ';') {
      while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
      continue;
    }
    while (pos < size) {
      const char ch = data[pos];
      if ((ch == '\n' || ch == '\r' || ch == ';') && !in_quotes) break;
      ++pos;
      if (ch == '=' && !in_quotes && equals < 0) equals = pos - 1;
      if (ch == '"') in_quotes = !in_quotes;
      if (ch == '\\' && pos < size) {
        const char next = data[pos++];
        if (pos < size && (next == '\r' || next == '\n') && (data[pos] == '\r' || data[pos] == '\n') &&
            data[pos] != next)
          ++pos;
      }
    }
    const QByteArrayView line(data.constData() + start, pos - start);
    if (line.startsWith('[')) {
      const qsizetype close = line.indexOf(']');
      const QByteArrayView name = line.sliced(1, (close < 0 ? line.size() : close) - 1).trimmed();
      in_root = name.compare("General", Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!in_root || equals < 0) continue;
    qsizetype key_end = equals - start;
    while (key_end > 0 && (line[key_end - 1] == ' ' || line[key_end - 1] == '\t')) --key_end;
    const std::optional<QString> key = read_ini_key(line.first(key_end));
    const std::optional<QString> value = read_ini_value(line.sliced(equals - start + 1));
    if (key && value) map.insert(*key, *value);
  }
  return true;
}

// A text value the way QSettings writes one, so that its INI reader reads the same text.
QByteArray ini_value(const QString& text) {
  QByteArray out;
  bool needs_quotes = false;
  bool escape_next_hex_digit = false;  // "\x4" followed by "1" would read as "\x41"
  qsizetype plain = -1;                // start of the run of characters written as UTF-8
  auto flush = [&](qsizetype end) {
    if (plain >= 0) out += QStringView(text).sliced(plain, end - plain).toUtf8();
    plain = -1;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i].unicode();
    if (ch > 0x1F && ch != '"' && ch != '\\' &&
        !(escape_next_hex_digit && ch < 0x80 && is_hex(static_cast<char>(ch)))) {
      if (ch == ';' || ch == ',' || ch == '=') needs_quotes = true;
      if (plain < 0) plain = i;
      escape_next_hex_digit = false;
      continue;
    }
    flush(i);
    if (escape_next_hex_digit && ch < 0x80 && is_hex(static_cast<char>(ch))) {
      out += "\\x" + QByteArray::number(ch, 16);
      continue;
    }
    escape_next_hex_digit = false;
    switch (ch) {
      case '\0':
        out += "\\0";
        escape_next_hex_digit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += static_cast<char>(ch);
        break;
      default:
        out += "\\x" + QByteArray::number(ch, 16);
        escape_next_hex_digit = true;
    }
  }
  flush(text.size());
  if (needs_quotes || out.startsWith(' ') || out.endsWith(' ')) out = '"' + out + '"';
  return out;
}

bool write_ini(QIODevice& device, const QSettings::SettingsMap& map) {
  QByteArray out;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    // Only what read_ini() reads back is written; set() puts nothing else in the map.
    const QByteArray key = it.key().toUtf8().replace("%", "%25");
    if (!read_ini_key(key) || it.value().typeId() != QMetaType::QString) continue;
    const QString text = it.value().toString();
    if (text.startsWith(QLatin1Char('@'))) continue;
    if (out.isEmpty()) out = "[General]\n";
    out += key + '=' + ini_value(text) + '\n';
  }
  return device.write(out) == out.size();
}

QSettings::Format ini_format() {
  static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("ini"), read_ini, write_ini);
  return format;
}

}  // namespace

std::string SettingsPreferences::default_path() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
         "/zorva/preferences.ini";
}

SettingsPreferences::SettingsPreferences(const std::string& path)
    : path_(path), settings_(std::make_unique<QSettings>(QString::fromStdString(path), ini_format())) {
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
  make_owner_only_file();
  settings_->sync();
  // QSettings keeps what it could not write and offers it to every read, so the run goes on with
  // it; only the user has to hear that it will not last.
  if (settings_->status() == QSettings::AccessError && is_kept()) {
    log::line("[PREFERENCES] The preferences file cannot be written; changes are kept for this run only",
              Value::map({{"path"_kw, path_}}));
    note_not_kept();
  }
}

void SettingsPreferences::make_owner_only_file() const {
  // The file holds the account's e-mail: it and a folder made for it are the owner's alone. The
  // empty file exists before the first write, so that the saved file takes its permissions and is
  // never readable by others, even for a moment; a file an older version made is tightened.
  const std::filesystem::path file(path_);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
  if (!std::filesystem::exists(folder, ec) && std::filesystem::create_directories(folder, ec))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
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
