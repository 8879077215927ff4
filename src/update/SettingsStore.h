#pragma once
// A small file-backed stand-in for the registry: key paths holding named
// string values, kept in one text file that every run shares.
//
// File layout (a subset of the registry's export format):
//   [Software\Morvane\MorvaneUpd\TaronDir]
//   "Dir"="/home/u/.wine/drive_c/Program Files/Morvane/TaRoN"
// Key paths and value names compare without regard to case. A value written
// as anything but a quoted string (dword:..., hex:...) has another type.
// Lines the store does not understand are kept as they are.

#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Like the registry accessor: each instance works on one key at a time and
// reads the file afresh for every operation, so separate runs see each
// other's writes.
class TSettingsStore {
 public:
  explicit TSettingsStore(std::string filePath);

  // Creates the key (and the file) unless it exists. Throws
  // "Failed to create key <keyPath>".
  void CreateKey(const std::string& keyPath);
  // Opens an existing key with full (read and write) access; false when the
  // key is missing or the file cannot be written.
  bool OpenKey(const std::string& keyPath);
  // Opens an existing key for reading alone; false when the key is missing.
  // Throws "Failed to open key <keyPath>" when the file cannot be read.
  bool OpenKeyReadOnly(const std::string& keyPath);
  void CloseKey() {
    currentKey_.clear();
    open_ = false;
    writable_ = false;
  }

  // "" when the value (or an open key) is missing. Throws
  // "Failed to get data for '<name>'" or "Invalid data type for '<name>'".
  std::string ReadString(const std::string& name);
  // Throws "Failed to set data for '<name>'".
  void WriteString(const std::string& name, const std::string& value);

 private:
  bool Load(std::vector<std::string>& lines) const;
  bool Save(const std::vector<std::string>& lines) const;

  std::string file_;
  std::string currentKey_;
  bool open_ = false;
  bool writable_ = false;
};

}  // namespace morvane
