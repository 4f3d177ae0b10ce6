#pragma once

// The user settings files kept in the share folder: "AppData1.dat" (common
// flags), "AppData2.dat" (stored logger passwords) and "AppData3.dat" (proxy).
// Each holds one compact JSON envelope {data, format, version} scrambled with
// the settings-file key. Files are replaced atomically (temporary file, flush,
// rename) with mode 0600; a failed save keeps the old file.

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// Default key text of the settings files; the key is a setting of each file
// object (SetKey) with this value unless changed.
inline constexpr char kSettingsFileKey[] = "qvset";

// 0 saved; -1 empty JSON text; -2 scrambling failed; -3 not opened; -4 not written.
int SaveEncryptedJson(const std::string& path, const picojson::value& value,
                      const std::string& key = kSettingsFileKey);
// 0 loaded; -1 not opened; -2 empty or not unscrambled; -3 not JSON.
int LoadEncryptedJson(const std::string& path, picojson::value& out,
                      const std::string& key = kSettingsFileKey);
// Creates the folder (and missing parents) private to the user (mode 0700);
// false when it cannot be made or is not a folder of this user.
bool EnsureSettingsFolder(const std::string& folder);

class EncryptFileBase {
 public:
  EncryptFileBase(std::string formatName);
  virtual ~EncryptFileBase();
  EncryptFileBase(const EncryptFileBase&) = delete;
  EncryptFileBase& operator=(const EncryptFileBase&) = delete;

  // Sets the path; loads an existing file (any failure calls onError with the
  // path and answers false) or writes the defaults to a missing one.
  bool Open(const std::string& path, const std::function<void(const std::string&)>& onError);
  // Reloads when the file's last-write time changed; content that fails the
  // checks throws mirel::cef::JsArgumentException.
  void LoadIfChanged();
  // Writes the file from the current data and remembers its time; the
  // result of SaveEncryptedJson. createFolder makes a missing folder first.
  int SaveAndStamp(bool createFolder = false);
  picojson::value ToEnvelope() const;

  const std::string& Path() const { return path_; }
  uint32_t Version() const { return 1; }
  void SetKey(std::string key) { key_ = std::move(key); }

  // Guards the data of the derived class; readers on other threads copy under it.
  std::mutex& Mutex() const { return mutex_; }

  virtual void SetDefault() = 0;
  virtual picojson::value ToJson() const = 0;
  virtual void DoParseFile(const picojson::value& value, const std::string& name);
  virtual void DoParseData(const picojson::value& value, const std::string& name) = 0;

 private:
  std::string path_;
  std::string formatName_;
  std::string key_ = kSettingsFileKey;
  std::atomic<int64_t> lastWriteTime_{0};  // read on the UI thread, written by saves on workers
  mutable std::mutex mutex_;
};

class CommonSettingsFile : public EncryptFileBase {
 public:
  struct Data {
    bool receiveVersionUpInfo = true;
    bool sendUsageInfo = true;
    bool sendErrorInfo = true;
    bool autoSaveDevicePassword = true;
  };
  CommonSettingsFile();
  static Data ParseData(const picojson::object& object, const std::string& name);
  void SetDefault() override;
  picojson::value ToJson() const override;
  void DoParseData(const picojson::value& value, const std::string& name) override;
  Data Copy() const;
  void Replace(const Data& data);

  Data data;
};

class DevicePasswordsFile : public EncryptFileBase {
 public:
  struct Item {
    std::string model;
    uint32_t serial = 0;
    std::string password;
  };
  DevicePasswordsFile();
  static std::vector<Item> ParseItems(const picojson::array& array, const std::string& name);
  static Item ParseItem(const picojson::value& value, const std::string& name);
  void SetDefault() override;
  picojson::value ToJson() const override;
  void DoParseData(const picojson::value& value, const std::string& name) override;
  std::vector<Item> Copy() const;
  void Replace(std::vector<Item> items);

  std::vector<Item> items;
};

class ProxySettingsFile : public EncryptFileBase {
 public:
  struct Data {
    bool enable = false;
    std::string host;
    uint32_t port = 0;
    bool auth = false;
    std::string user;
    std::string password;
  };
  ProxySettingsFile();
  static Data ParseData(const picojson::object& object, const std::string& name);
  void SetDefault() override;
  picojson::value ToJson() const override;
  void DoParseData(const picojson::value& value, const std::string& name) override;
  Data Copy() const;
  void Replace(const Data& data);

  Data data;
};
