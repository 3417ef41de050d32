// The key–value preferences: typed values under text keys that survive a restart. Loop thread
// only.
//
// Two implementations: SettingsPreferences keeps them in an INI file of the XDG config folder
// (QSettings, over a reader and writer of its own that keep every entry a text), MemoryPreferences
// in memory for tests.
//
// Invariants:
// (1) A key that was never set, or was removed, is missing; an empty text is a value like any
//     other and reads back as the empty text.
// (2) A value reads back with the type it was written with (an INI file holds only texts, so each
//     value is stored with its type's tag).
// (3) Any key text is a key of its own: "a/b", "a\\b" and "a.b" are three keys, each a single
//     entry of the file (separators are stored under an escaped name, never as groups).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/not_kept.h"
#include "platform/service_registry.h"

class QSettings;

namespace zorva::platform {

// One stored value: a text, an integer, a real number or a flag.
using PreferenceValue = std::variant<std::string, std::int64_t, double, bool>;

class Preferences : public PlatformService, public NotKeptNotice {
 public:
  std::string_view purpose() const override { return "the settings under the zorva. prefix"; }

  // The value under `key`; nullopt when it is missing (or its stored form cannot be read).
  // Keys are non-empty; an empty key throws zorva::Error here and in set() and remove().
  virtual std::optional<PreferenceValue> get(std::string_view key) const = 0;
  // A value that cannot be saved is kept in memory for the rest of the run and reads back as set;
  // the store then is no longer kept (NotKeptNotice).
  virtual void set(std::string_view key, PreferenceValue value) = 0;
  // Removing a missing key does nothing.
  virtual void remove(std::string_view key) = 0;
  // Every key that holds a value, in ascending byte order.
  virtual std::vector<std::string> keys() const = 0;

  bool contains(std::string_view key) const { return get(key).has_value(); }

  // Typed reads: nullopt when the key is missing or holds another type, except that an integer
  // also reads as a real number.
  std::optional<std::string> get_string(std::string_view key) const;
  std::optional<double> get_double(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<std::int64_t> get_int(std::string_view key) const;

  void set_string(std::string_view key, std::string value) { set(key, std::move(value)); }
  void set_double(std::string_view key, double value) { set(key, value); }
  void set_bool(std::string_view key, bool value) { set(key, value); }
  void set_int(std::string_view key, std::int64_t value) { set(key, value); }
};

// The preferences of this user, in an INI file. Every change is written to the file before the
// call returns, so a value set survives a crash and another process reading the file sees it.
// When the file cannot be written (a read-only home, a full disk) the changes stay in memory,
// each later change tries the file again, and the first failure is logged and noted once.
// Entries that read as missing (a damaged file) are dropped when the file is written.
class SettingsPreferences final : public Preferences {
 public:
  // "<XDG config folder>/zorva/preferences.ini"
  static std::string default_path();

  // The file is created at the first change, readable and writable by its owner only; its folder
  // too, owner-only when this makes it.
  explicit SettingsPreferences(const std::string& path = default_path());
  ~SettingsPreferences() override;
  SettingsPreferences(const SettingsPreferences&) = delete;
  SettingsPreferences& operator=(const SettingsPreferences&) = delete;

  std::optional<PreferenceValue> get(std::string_view key) const override;
  void set(std::string_view key, PreferenceValue value) override;
  void remove(std::string_view key) override;
  std::vector<std::string> keys() const override;

  const std::string& path() const { return path_; }

 private:
  void save();
  void make_owner_only_file() const;

  std::string path_;
  std::unique_ptr<QSettings> settings_;
};

class MemoryPreferences final : public Preferences {
 public:
  std::optional<PreferenceValue> get(std::string_view key) const override;
  void set(std::string_view key, PreferenceValue value) override;
  void remove(std::string_view key) override;
  std::vector<std::string> keys() const override;

 private:
  std::map<std::string, PreferenceValue, std::less<>> values_;
};

// The stored forms, shared with the tests. An INI entry is the escaped key and the tagged text.
namespace preference_format {
// ASCII letters, digits, ".", "_" and "-" stay; every other byte is "%" and two upper-case
// hexadecimal digits.
std::string escape_key(std::string_view key);
// nullopt when `escaped` is not an escape_key() result.
std::optional<std::string> unescape_key(std::string_view escaped);
// "s:<text>", "i:<decimal>", "d:<shortest round-trip decimal>", "b:true" or "b:false".
std::string encode(const PreferenceValue& value);
// nullopt for a text that encode() never gives.
std::optional<PreferenceValue> decode(std::string_view stored);
}  // namespace preference_format

}  // namespace zorva::platform
