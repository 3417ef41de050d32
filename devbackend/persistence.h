// The development backend's state on disk, so that a restarted backend finds what it had: one
// SQLite file in a data folder, holding each thing it keeps as EDN text under a kind ("session",
// "account", ...) and a key. Loop thread only.
//
// A save hands over kinds whole (maps of keys to values) and single entries that changed; it
// writes only the entries that differ from what the file holds, and removes the ones gone, in one
// transaction. A kind the file holds but a save does not name is left alone. Every statement is
// prepared; no SQL is ever built from a key or a value.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/value.h"

struct sqlite3;

namespace zorva::devbackend {

class StateFile {
 public:
  static constexpr std::string_view kFileName = "state.sqlite3";

  // Opens <data_dir>/state.sqlite3, creating the folder and the file when missing; both (and the
  // file's journals) are their owner's alone. Throws zorva::Error when either cannot be had or the file is not ours.
  explicit StateFile(const std::string& data_dir);
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::string& path() const { return path_; }

  // {kind {key value}} as the file holds it. An entry whose text does not read as EDN is left out
  // (and logged).
  Value load() const;
  // Makes each kind of `whole` ({kind {key value}}, keys and kinds texts) hold exactly its
  // entries, and each entry of `changes` (the same form) hold its value; a nil value is not kept
  // (its key is removed). Throws zorva::Error when the file cannot be written; nothing of that
  // save is kept then.
  void save(const Value& whole, const Value& changes = Value());

 private:
  void exec(const char* sql);

  std::string path_;
  sqlite3* db_ = nullptr;
  // What the file holds, as last read or written: kind → key → value.
  std::map<std::string, std::map<std::string, Value>, std::less<>> written_;
};

// The key the backend signs its tokens with, kept in <data_dir>/identity/token-key and made at
// the first start; the folder and the file are their owner's alone. Throws zorva::Error when it can be neither read nor
// made.
std::string signing_key(const std::string& data_dir);

// The data folder the development program uses by default: $XDG_DATA_HOME/zorva-devbackend, else
// ~/.local/share/zorva-devbackend ("" when neither variable is set).
std::string default_data_dir();

}  // namespace zorva::devbackend
