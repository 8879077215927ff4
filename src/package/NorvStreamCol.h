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
  // The key that orders and compares names: equal keys are one name.
  std::wstring SortKey(const std::string& name) const;

  void Clear();
  // Adds a batch in package order: sorted, the first of each name kept.
  void AddBatch(std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>> batch);

 private:
  struct Item {
    std::wstring sortKey;
    std::string name;
    std::unique_ptr<TMemoryStream> stream;
  };

  std::locale locale_;
  std::vector<Item> items_;
};

// Receives the entries of a package while it is read.
class TPackageSink {
 public:
  virtual ~TPackageSink() = default;
  // One entry: its name and `data`, which holds its `size` bytes. What the
  // sink does not read is skipped.
  virtual void Entry(const std::string& name, std::int64_t size, TStream& data) = 0;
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
  // Reads a package file as LoadPackageFile does, with the same errors, but
  // holds none of it: each entry goes to `sink` while it is decoded, in
  // package order, only the first entry of each name (names compared as in
  // Entries). The package is read to its end, so that damage after the last
  // entry fails it too. Returns the names handed over in the order Entries
  // would hold them; Entries itself is left alone. Memory stays bounded
  // whatever the package's size.
  std::vector<std::string> StreamPackageFile(const std::string& fileName, TPackageSink& sink);
  // The same from a source that can be read anywhere.
  std::vector<std::string> StreamPackageStream(TStream& source, TPackageSink& sink);
  // Appends the named entry's data at Dest's position and rewinds Dest.
  void FindStream(const std::string& name, TStream& dest) const;
  void ClearEntries();

 private:
  // The event's answer replaces `key` when the event is set.
  void AskForKey(std::string& key);
  bool CheckSignature(TStream& stream);
  std::vector<std::string> StreamEntries(TStream& image, TPackageSink& sink) const;
  void ReadEntries(TMemoryStream& stream);
  static std::string ReadEntryName(TStream& stream);
  [[noreturn]] void RaiseCorrupt();

  TNorvEntries entries_;
};

// The locale the environment names, or the classic one when it names none
// this system knows.
std::locale UserLocale();

}  // namespace morvane
