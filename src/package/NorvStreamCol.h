#pragma once
// TNorvStreams: reads an update package (marks, optional Blowfish layer,
// optional LZH layer, collection image) into named in-memory entries.

#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "NorvStream.h"
#include "NorvStreamRoutines.h"

namespace morvane {

class TNorvStreams;

using TOnAskForKey = std::function<std::string(TNorvStreams& sender)>;
using TNotifyEvent = std::function<void(TNorvStreams& sender)>;

// Entry names in ascending order under a case-insensitive comparison in a
// given locale; a name already present is not added again.
class TNorvEntries {
 public:
  explicit TNorvEntries(const std::locale& locale);

  int Count() const { return static_cast<int>(items_.size()); }
  // Names are 8-bit Windows-1250 text, as stored in the package.
  const std::string& operator[](int index) const { return items_[index].name; }
  const TMemoryStream& Stream(int index) const { return *items_[index].stream; }
  // Index of `name` (compared case-insensitively), or -1.
  int IndexOf(const std::string& name) const;

  void Clear();
  // Adds a batch in package order: sorted, the first of each name kept.
  void AddBatch(std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>> batch);

 private:
  struct Item {
    std::wstring sortKey;
    std::string name;
    std::unique_ptr<TMemoryStream> stream;
  };
  std::wstring SortKey(const std::string& name) const;

  std::locale locale_;
  std::vector<Item> items_;
};

class TNorvStreams {
 public:
  // The user's locale orders the entries.
  TNorvStreams();
  explicit TNorvStreams(const std::locale& locale);
  ~TNorvStreams();
  TNorvStreams(const TNorvStreams&) = delete;
  TNorvStreams& operator=(const TNorvStreams&) = delete;

  // The marks of the last package loaded; they do not steer loading.
  bool Compressed = true;
  bool Encrypted = false;
  // Key for an encrypted package when OnAskForKey is not set; after a
  // successful load, the key that load used. Wiped on destruction.
  std::string Key;
  TOnAskForKey OnAskForKey;
  TNotifyEvent OnCorrupt;

  const TNorvEntries& Entries() const { return entries_; }

  void LoadPackageFile(const std::string& fileName);
  void LoadPackageStream(TStream& source);
  // Appends the named entry's data at Dest's position and rewinds Dest.
  void FindStream(const std::string& name, TStream& dest) const;
  void ClearEntries();

 private:
  bool CheckSignature(TStream& stream);
  void ReadEntries(TMemoryStream& stream);
  static std::string ReadEntryName(TStream& stream);
  [[noreturn]] void RaiseCorrupt();

  TNorvEntries entries_;
};

// The locale the environment names, or the classic one when it names none
// this system knows.
std::locale UserLocale();

}  // namespace morvane
