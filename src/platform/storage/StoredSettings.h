#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace qorvale::platform {

class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Key-value settings that survive restarts and crashes, in one SQLite file of the
// persistent data folder. Every write is its own committed transaction (write-through):
// a value written before a crash is there after it. A key holds one value of one type;
// reading it as another type gives the default, as the engine's settings do.
class StoredSettings {
 public:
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
  void Exec(const char* sql) const;
  void Store(const std::string& key, Kind kind, const std::string* text, double number);
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

}  // namespace qorvale::platform
