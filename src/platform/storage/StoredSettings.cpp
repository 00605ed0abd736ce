/*
 * Keeps typed settings in one SQLite table, one row per key, with a kind number beside each value.
 * The constructor opens the file, sets its modes, creates the table and checks the pages before
 * another method can use the connection. The setters share one replacing insert, while the getters
 * match both key and kind and otherwise return the caller's default. Failures to open or write
 * become StorageError, marked as damaged when SQLite reports a corrupt or foreign file.
 */
#include "platform/storage/StoredSettings.h"

#include <sqlite3.h>

#include <memory>
#include <string_view>

namespace qorvale::platform {

namespace {

// Finalizes the statement on every way out of a scope, exceptions included. SQLite refuses to
// close a connection that still has unfinalized statements.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Separates a file that is no database or has a broken structure from passing trouble such as a
// lock or a full disk, which leaves damaged() false.
bool IsDamage(int code) {
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    // The message and the code both describe the connection's latest call, so they are read before
    // anything else runs on it.
    throw StorageError(std::string("stored settings: ") + sqlite3_errmsg(db),
                       IsDamage(sqlite3_errcode(db)));
  }
  return Statement(statement);
}

void BindKey(sqlite3_stmt* statement, const std::string& key) {
  // Parameter numbers start at 1, so the key must be the first placeholder of each statement.
  // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
  sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

StoredSettings::StoredSettings(const std::filesystem::path& file) : file_(file) {
  try {
    Open();
  } catch (...) {
    // No destructor runs for an object whose constructor threw, so the handle is closed here.
    // Unwinding has already finalized Open's statement, and closing a null handle does nothing.
    sqlite3_close(db_);
    throw;
  }
}

void StoredSettings::Open() {
  std::error_code ec;
  // The error code is not tested: a folder that cannot be made lets the open below fail with its
  // own reason.
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle carries the
    // message and still has to be closed. It is null only when it could not be allocated.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    throw StorageError("cannot open stored settings " + file_.string() + ": " + reason);
  }
  // A lock held by another connection is waited for up to 2000 milliseconds before a call reports
  // busy.
  sqlite3_busy_timeout(db_, 2000);
  // WAL with NORMAL sync: a committed value survives a crash of the process.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec(
      "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, "
      "value)");
  // A damaged page would otherwise fail some later read in the middle of a run.
  auto check = Prepare(db_, "PRAGMA quick_check");
  if (sqlite3_step(check.get()) != SQLITE_ROW) {
    Fail("cannot check the file");
  }
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  // An intact file gives the single row "ok"; otherwise the first row describes a problem and goes
  // into the message.
  if (verdict == nullptr || std::string_view(verdict) != "ok") {
    throw StorageError("stored settings " + file_.string() +
                           ": damaged: " + (verdict != nullptr ? verdict : "no verdict"),
                       true);
  }
}

StoredSettings::~StoredSettings() {
  sqlite3_close(db_);
}

void StoredSettings::Fail(const std::string& what) const {
  throw StorageError("stored settings " + file_.string() + ": " + what + ": " + sqlite3_errmsg(db_),
                     IsDamage(sqlite3_errcode(db_)));
}

void StoredSettings::Exec(const char* sql) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string reason = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw StorageError("stored settings " + file_.string() + ": " + reason,
                       IsDamage(sqlite3_errcode(db_)));
  }
}

void StoredSettings::Store(const std::string& key, Kind kind, const std::string* text,
                           double number) {
  auto statement =
      Prepare(db_, "INSERT OR REPLACE INTO settings (key, kind, value) VALUES (?, ?, ?)");
  BindKey(statement.get(), key);
  sqlite3_bind_int(statement.get(), 2, static_cast<int>(kind));
  if (text != nullptr) {
    sqlite3_bind_text(statement.get(), 3, text->data(), static_cast<int>(text->size()),
                      SQLITE_TRANSIENT);
  } else if (kind == Kind::Int) {
    // An int arrives as a double, which holds every 32-bit value exactly: 2147483647 comes back
    // unchanged. The cast makes the column hold an integer rather than a real.
    sqlite3_bind_int64(statement.get(), 3, static_cast<sqlite3_int64>(number));
  } else {
    sqlite3_bind_double(statement.get(), 3, number);
  }
  // With no transaction open, the step that reports SQLITE_DONE has also committed the row.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    Fail("cannot write '" + key + "'");
  }
}

int StoredSettings::GetInt(const std::string& key, int defaultValue) const {
  // The kind numbers in the getters' queries are those of the Kind enum and are stored in the
  // file, so renumbering the enum would make existing rows unreadable.
  auto statement = Prepare(db_, "SELECT value FROM settings WHERE key = ? AND kind = 0");
  BindKey(statement.get(), key);
  if (sqlite3_step(statement.get()) == SQLITE_ROW) {
    return sqlite3_column_int(statement.get(), 0);
  }
  return defaultValue;
}

float StoredSettings::GetFloat(const std::string& key, float defaultValue) const {
  auto statement = Prepare(db_, "SELECT value FROM settings WHERE key = ? AND kind = 1");
  BindKey(statement.get(), key);
  if (sqlite3_step(statement.get()) == SQLITE_ROW) {
    return static_cast<float>(sqlite3_column_double(statement.get(), 0));
  }
  return defaultValue;
}

std::string StoredSettings::GetString(const std::string& key,
                                      const std::string& defaultValue) const {
  auto statement = Prepare(db_, "SELECT value FROM settings WHERE key = ? AND kind = 2");
  BindKey(statement.get(), key);
  if (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    // The size is asked for after the text, since fetching the text may convert the value. Using
    // it keeps zero bytes inside a string.
    const int size = sqlite3_column_bytes(statement.get(), 0);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string{};
  }
  return defaultValue;
}

void StoredSettings::SetInt(const std::string& key, int value) {
  Store(key, Kind::Int, nullptr, value);
}

void StoredSettings::SetFloat(const std::string& key, float value) {
  Store(key, Kind::Float, nullptr, value);
}

void StoredSettings::SetString(const std::string& key, const std::string& value) {
  Store(key, Kind::String, &value, 0);
}

// Ignores the kind: a key stored as a string answers true here while GetInt still returns its
// default.
bool StoredSettings::HasKey(const std::string& key) const {
  auto statement = Prepare(db_, "SELECT 1 FROM settings WHERE key = ?");
  BindKey(statement.get(), key);
  return sqlite3_step(statement.get()) == SQLITE_ROW;
}

void StoredSettings::DeleteKey(const std::string& key) {
  auto statement = Prepare(db_, "DELETE FROM settings WHERE key = ?");
  BindKey(statement.get(), key);
  // Deleting an absent key also ends in SQLITE_DONE, so it is no error.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    Fail("cannot delete '" + key + "'");
  }
}

void StoredSettings::DeleteAll() {
  Exec("DELETE FROM settings");
}

}  // namespace qorvale::platform
