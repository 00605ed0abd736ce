#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace qorvale::platform {

class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& what, bool damaged = false)
      : std::runtime_error(what), damaged_(damaged) {}

  // The file is not a database, or a damaged one: no retry opens it.
  bool damaged() const { return damaged_; }

 private:
  bool damaged_;
};

// Key-value settings that survive restarts and crashes, in one SQLite file of the
// persistent data folder. Every write is its own committed transaction (write-through):
// a value written before a crash is there after it. A key holds one value of one type;
// reading it as another type gives the default, as the engine's settings do.
class StoredSettings {
 public:
  // Opens or creates the file and checks it. Throws StorageError, damaged() when the file
  // holds something other than an intact settings database.
  explicit StoredSettings(const std::filesystem::path& file);
  StoredSettings(const StoredSettings&) = delete;
  StoredSettings& operator=(const StoredSettings&) = delete;
  ~StoredSettings();

  int GetInt(const std::string& key, int defaultValue = 0) const;
  float GetFloat(const std::string& key, float defaultValue = 0) const;
  std::string GetString(const std::string& key, const std::string& defaultValue = {}) const;
  void SetInt(const std::string& key, int value);
  void SetFloat(const std::string& key, float value);
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();

  const std::filesystem::path& file() const { return file_; }

 private:
  enum class Kind { Int = 0, Float = 1, String = 2 };
  void Open();
  void Exec(const char* sql) const;
  void Store(const std::string& key, Kind kind, const std::string* text, double number);
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

}  // namespace qorvale::platform
