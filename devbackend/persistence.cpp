/*
 * Keeps the backend's state in an SQLite table of kind, key and value, with values printed as EDN,
 * and the token signing key in a file beside it. Opening a StateFile reads the rows into written_,
 * the copy in memory that load() answers from and save() compares against, so that only entries
 * that differ are written. A save is one transaction, and the copy follows only after the commit,
 * so a failed save can be tried again.
 */
#include "devbackend/persistence.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "devbackend/identity.h"

namespace zorva::devbackend {

namespace {

// A prepared statement, finalized however its scope ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A throw here skips the destructor, but a failed prepare leaves the statement null, so there
    // is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not outlive
    // it. Parameters count from 1.
    if (sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
    return *this;
  }
  // True while a row is at hand.
  bool step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  void run() {
    step();
    // Readies the statement for the next write. If step() throws, this is skipped and the
    // destructor finalizes it.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string text(int column) const {
    // The text is fetched before its length, as the fetch may convert the column and change its
    // size.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, column))) : std::string();
  }

 private:
  [[noreturn]] void fail() const {
    throw Error(std::string("The development backend's state file failed: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

// Strings are stored as they are and other keys as EDN, so a keyword key comes back from load() as
// a string with its colon.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : edn::print(v); }

// Creates the file when missing; either way it ends up readable and writable by its owner only.
void make_owner_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // The mode given to open() counts only for a file it creates; fchmod() also narrows one that was
  // already there.
  if (fd < 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    // Read before close(), which may overwrite errno.
    const std::string why = std::error_code(errno, std::generic_category()).message();
    if (fd >= 0) ::close(fd);
    throw Error("The development backend cannot keep " + path + " to itself: " + why);
  }
  ::close(fd);
}

}  // namespace

StateFile::StateFile(const std::string& data_dir) {
  if (data_dir.empty()) throw Error("The development backend needs a data folder to keep its state in.");
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw Error("The development backend cannot create its data folder " + data_dir + ": " + ec.message());
  // Passwords and credentials live here: the folder is its owner's alone.
  std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  path_ = (std::filesystem::path(data_dir) / kFileName).string();
  // Its journals take the file's mode when made; older ones are mended here.
  make_owner_only(path_);
  for (const char* journal : {"-wal", "-shm"})
    if (std::filesystem::exists(path_ + journal)) make_owner_only(path_ + journal);
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own locking, so a StateFile must not be used
  // by two threads at once.
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it holds the message and has to
    // be closed. Without memory for one it is null.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error("The development backend cannot open " + path_ + ": " + why);
  }
  try {
    // Waits up to two seconds for another process's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    // A committed save outlives a killed process; only a crash of the whole system may lose the
    // last ones.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec(
        "CREATE TABLE IF NOT EXISTS state (kind TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
        " PRIMARY KEY (kind, key))");
    Statement rows(db_, "SELECT kind, key, value FROM state");
    while (rows.step()) {
      const std::string kind = rows.text(0);
      const std::string key = rows.text(1);
      try {
        // An entry that cannot be read stays in the table but is missing from written_, until a
        // save writes the same key.
        written_[kind][key] = edn::read(rows.text(2));
      } catch (const Error& e) {
        log::line("[DEVBACKEND] unreadable state entry left out",
                  Value::map({{"kind"_kw, kind}, {"key"_kw, key}, {"cause"_kw, e.message()}}));
      }
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so the connection is closed here;
    // `rows` has already been finalized by then.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

StateFile::~StateFile() { sqlite3_close(db_); }

void StateFile::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error("The development backend's state file failed: " + why);
  }
}

Value StateFile::load() const {
  MapBuilder out;
  for (const auto& [kind, entries] : written_) {
    MapBuilder m;
    for (const auto& [key, value] : entries) m.assoc(key, value);
    out.assoc(kind, std::move(m).build());
  }
  return std::move(out).build();
}

// A kind in `whole` is given complete, so held entries it does not name are removed; `changes`
// touches only the entries it names, and nil removes one. With a = 1 and b = 2 held, {a 1, c 3} in
// `whole` writes c and removes b, but in `changes` it only writes c. Kinds named in neither stay
// as they are.
void StateFile::save(const Value& whole, const Value& changes) {
  struct Write {
    std::string kind;
    std::string key;
    Value value;  // nil: removed
  };
  std::vector<Write> writes;
  // Identical first: an unchanged entry is usually the very same value.
  const auto unchanged = [](const std::map<std::string, Value>* before, const std::string& key, const Value& v) {
    // Nil for an entry that is not held counts as unchanged, so no needless removal is written.
    if (!before) return v.is_nil();
    auto it = before->find(key);
    if (it == before->end()) return v.is_nil();
    return !v.is_nil() && (it->second.identical(v) || it->second == v);
  };
  const auto held = [this](const std::string& kind) -> const std::map<std::string, Value>* {
    auto found = written_.find(kind);
    return found == written_.end() ? nullptr : &found->second;
  };
  for (const MapEntry& k : whole.entries()) {
    const std::string kind = text_of(k.key);
    const std::map<std::string, Value>* before = held(kind);
    std::set<std::string, std::less<>> named;
    for (const MapEntry& e : k.val.entries()) {
      std::string key = text_of(e.key);
      // Entries given as nil are noted too, so that the pass over the held ones does not remove
      // them a second time.
      named.insert(key);
      if (!unchanged(before, key, e.val)) writes.push_back({kind, std::move(key), e.val});
    }
    if (before)
      for (const auto& [key, value] : *before)
        if (!named.contains(key)) writes.push_back({kind, key, Value()});
  }
  for (const MapEntry& k : changes.entries()) {
    const std::string kind = text_of(k.key);
    const std::map<std::string, Value>* before = held(kind);
    for (const MapEntry& e : k.val.entries()) {
      std::string key = text_of(e.key);
      if (!unchanged(before, key, e.val)) writes.push_back({kind, std::move(key), e.val});
    }
  }
  if (writes.empty()) return;

  // Takes the write lock at once, so a wait for another writer happens here and not halfway
  // through the writes.
  exec("BEGIN IMMEDIATE");
  try {
    Statement put(db_,
                  "INSERT INTO state (kind, key, value) VALUES (?1, ?2, ?3)"
                  " ON CONFLICT (kind, key) DO UPDATE SET value = excluded.value");
    Statement remove(db_, "DELETE FROM state WHERE kind = ?1 AND key = ?2");
    for (const Write& w : writes) {
      if (w.value.is_nil()) {
        remove.bind(1, w.kind).bind(2, w.key).run();
      } else {
        put.bind(1, w.kind).bind(2, w.key).bind(3, edn::print(w.value)).run();
      }
    }
    exec("COMMIT");
  } catch (...) {
    // Its own result is ignored, so that the error which stopped the save is the one passed on.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  for (Write& w : writes) {
    if (w.value.is_nil()) {
      // Removing a kind's last entry leaves the kind in written_, so load() gives it as an empty
      // map until the file is opened anew.
      written_[w.kind].erase(w.key);
    } else {
      written_[w.kind][w.key] = std::move(w.value);
    }
  }
}

// Reads up to 64 bytes and takes 32 or more as the key. An empty file, as open() has just made on
// a first run, gets a new key; one of 1 to 31 bytes is refused and not replaced, as is a failed
// read.
std::string signing_key(const std::string& data_dir) {
  // The identity service's, in a folder of its own: a backend whose state is wiped still takes
  // the tokens the identity service handed out.
  const std::filesystem::path folder = std::filesystem::path(data_dir) / "identity";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) throw Error("The development backend cannot make its key folder " + folder.string() + ": " + ec.message());
  const std::string path = (folder / "token-key").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw Error("The development backend cannot open its key " + path + ".");
  std::string key(64, '\0');
  const ssize_t n = ::read(fd, key.data(), key.size());
  bool ok = n >= 32 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  if (ok) {
    key.resize(static_cast<std::size_t>(n));
  } else if (n == 0) {
    key = new_signing_key();
    // Synced before the key is used, so that tokens signed with it still hold after a crash. A
    // short write counts as a failure.
    ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!ok) throw Error("The development backend's key " + path + " is unreadable.");
  return key;
}

// A relative XDG_DATA_HOME is passed over in favour of HOME. With neither usable the result is
// empty, and the caller has to ask for a folder.
std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/zorva-devbackend";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/zorva-devbackend";
  return {};
}

}  // namespace zorva::devbackend
