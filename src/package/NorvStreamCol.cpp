#include "NorvStreamCol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "ByteOrder.h"
#include "Cp1250.h"
#include "PackageFormat.h"

namespace morvane {

namespace {

using container::kBodyStart;
using container::kSignature;

std::int32_t ReadInt32(TStream& stream) {
  std::uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return static_cast<std::int32_t>(LoadLE32(b));
}

std::uint16_t ReadUInt16(TStream& stream) {
  std::uint8_t b[2];
  stream.ReadBuffer(b, 2);
  return LoadLE16(b);
}

// -lh5- rarely gets more than this ratio out of real files; a body that
// claims more is given the room it proves as it is decoded.
constexpr std::int64_t kPlausibleRatio = 64;
constexpr std::int64_t kMinReservation = std::int64_t{1} << 20;

std::size_t FirstReservation(std::int32_t decodedSize, std::int64_t bodySize) {
  const std::int64_t plausible =
      std::max(kMinReservation, std::max<std::int64_t>(bodySize, 0) * kPlausibleRatio);
  return static_cast<std::size_t>(std::min<std::int64_t>(decodedSize, plausible));
}

// Wipes a copy of the key on every way out of a load.
class KeyGuard {
 public:
  explicit KeyGuard(std::string& key) : key_(key) {}
  ~KeyGuard() { WipeSecret(key_); }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;

 private:
  std::string& key_;
};

bool HasSignature(TStream& stream) {
  std::uint8_t head[sizeof kSignature];
  return stream.Read(head, sizeof head) == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// The package body from its start past the two marks.
class TBodyStream : public TStream {
 public:
  explicit TBodyStream(TStream& file) : file_(file) { file_.SetPosition(kBodyStart); }
  std::int64_t Size() const override { return std::max<std::int64_t>(file_.Size() - kBodyStart, 0); }
  std::int64_t Position() const override { return file_.Position() - kBodyStart; }
  void SetPosition(std::int64_t pos) override {
    file_.SetPosition(kBodyStart + std::max<std::int64_t>(pos, 0));
  }
  std::size_t Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  std::size_t Write(const void*, std::size_t) override { return 0; }

 private:
  TStream& file_;
};

}  // namespace

std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

// --- TNorvEntries ----------------------------------------------------------

TNorvEntries::TNorvEntries(const std::locale& locale) : locale_(locale) {}

std::wstring TNorvEntries::SortKey(const std::string& name) const {
  std::wstring folded;
  folded.reserve(name.size());
  for (unsigned char c : name) folded.push_back(static_cast<wchar_t>(Cp1250ToUnicode(FoldCp1250(c))));
  const auto& collate = std::use_facet<std::collate<wchar_t>>(locale_);
  return collate.transform(folded.data(), folded.data() + folded.size());
}

int TNorvEntries::IndexOf(const std::string& name) const {
  std::wstring key = SortKey(name);
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const Item& item, const std::wstring& k) { return item.sortKey < k; });
  if (it == items_.end() || it->sortKey != key) return -1;
  return static_cast<int>(it - items_.begin());
}

void TNorvEntries::Clear() {
  items_.clear();
}

void TNorvEntries::AddBatch(std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>> batch) {
  std::vector<Item> added;
  added.reserve(batch.size());
  for (auto& [name, stream] : batch) added.push_back(Item{SortKey(name), std::move(name), std::move(stream)});
  // Stable, so that among equal names the one earlier in the package wins.
  std::stable_sort(added.begin(), added.end(),
                   [](const Item& a, const Item& b) { return a.sortKey < b.sortKey; });

  std::vector<Item> merged;
  merged.reserve(items_.size() + added.size());
  auto old = items_.begin();
  for (auto& item : added) {
    while (old != items_.end() && old->sortKey < item.sortKey) merged.push_back(std::move(*old++));
    bool present = (old != items_.end() && old->sortKey == item.sortKey) ||
                   (!merged.empty() && merged.back().sortKey == item.sortKey);
    if (!present) merged.push_back(std::move(item));
  }
  while (old != items_.end()) merged.push_back(std::move(*old++));
  items_ = std::move(merged);
}

// --- TNorvStreams ----------------------------------------------------------

TNorvStreams::TNorvStreams() : TNorvStreams(UserLocale()) {}

TNorvStreams::TNorvStreams(const std::locale& locale) : entries_(locale) {}

TNorvStreams::~TNorvStreams() {
  ClearEntries();
  WipeSecret(Key);
}

void TNorvStreams::LoadPackageFile(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::OpenRead);
  LoadPackageStream(file);
}

void TNorvStreams::LoadPackageStream(TStream& source) {
  std::string key = Key;
  KeyGuard keyGuard(key);
  TMemoryStream work;

  source.SetPosition(0);
  const std::int64_t sourceSize = source.Size();
  std::uint8_t marks[kBodyStart] = {0, 0};
  source.Read(marks, static_cast<std::size_t>(std::clamp<std::int64_t>(sourceSize, 0, kBodyStart)));
  const auto [compressed, encrypted] = container::ReadMarks(marks);
  work.CopyFrom(source, sourceSize - kBodyStart);  // no room for the marks: the read error
  work.SetPosition(0);

  if (encrypted) {
    AskForKey(key);
    try {
      DecryptStream(work, key);
    } catch (...) {
      RaiseCorrupt();
    }
  }
  if (!compressed) CheckSignature(work);
  work.SetPosition(0);

  TMemoryStream result;
  if (compressed) {
    try {
      // Holding the output in one piece keeps the peak at the final size
      // instead of growing by copies, but the size field alone may not
      // decide an allocation: a few bytes could claim 2 GiB. So the first
      // reservation is capped by what ordinary compression gets from the
      // body; a larger output grows as it is decoded.
      if (work.Size() >= 4) {
        const std::int32_t decodedSize = ReadInt32(work);
        work.SetPosition(0);
        if (decodedSize > 0) result.Reserve(FirstReservation(decodedSize, work.Size() - 4));
      }
      // Data that ends before the decoded size is a damaged package, not
      // zeros to install.
      DecodeLzhStream(work, result, TLzhDataEnd::Corrupt);
    } catch (...) {
      RaiseCorrupt();
    }
  } else {
    result = std::move(work);  // the same bytes; no second copy
  }
  work.Clear();

  ReadEntries(result);

  Key.swap(key);
  Compressed = compressed;
  Encrypted = encrypted;
}

std::vector<std::string> TNorvStreams::StreamPackageFile(const std::string& fileName, TPackageSink& sink) {
  TFileStream file(fileName, TFileStream::Mode::OpenRead);
  return StreamPackageStream(file, sink);
}

std::vector<std::string> TNorvStreams::StreamPackageStream(TStream& file, TPackageSink& sink) {
  std::string key = Key;
  KeyGuard keyGuard(key);
  if (file.Size() < kBodyStart) throw EReadError();  // as the copy of the body fails in a load
  file.SetPosition(0);
  std::uint8_t marks[kBodyStart];
  file.ReadBuffer(marks, kBodyStart);
  const auto [compressed, encrypted] = container::ReadMarks(marks);

  TBodyStream raw(file);
  std::optional<TDecryptingStream> decrypted;
  if (encrypted) {
    AskForKey(key);
    try {
      decrypted.emplace(file, kBodyStart, key);
    } catch (...) {
      RaiseCorrupt();
    }
  }
  TStream& body = decrypted ? static_cast<TStream&>(*decrypted) : raw;

  // A failed signature and a failed decoding come out as ECorruptFile and
  // become the reader's own error here; a cut entry table stays a read
  // error, and the sink's errors pass unchanged.
  std::vector<std::string> names;
  try {
    if (compressed) {
      body.SetPosition(0);
      TLzhDecodingStream image(body, TLzhDataEnd::Corrupt);
      try {
        names = StreamEntries(image, sink);
      } catch (const EReadError&) {
        // Damage in the compressed data outranks a cut entry table, as it
        // does when the whole image is decoded first.
        image.SetPosition(image.Size());
        throw;
      }
      image.SetPosition(image.Size());
    } else {
      names = StreamEntries(body, sink);
    }
  } catch (const ECorruptFile&) {
    RaiseCorrupt();
  }

  Key.swap(key);
  Compressed = compressed;
  Encrypted = encrypted;
  return names;
}

std::vector<std::string> TNorvStreams::StreamEntries(TStream& image, TPackageSink& sink) const {
  image.SetPosition(0);
  if (!HasSignature(image)) throw ECorruptFile("File is corrupt.");
  const std::int32_t count = ReadInt32(image);
  std::vector<std::pair<std::wstring, std::string>> handed;
  std::unordered_set<std::wstring> seen;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string name = ReadEntryName(image);
    const std::int32_t length = ReadInt32(image);
    if (length < 0 || length > image.Remaining()) throw EReadError();
    TSubStream data(image, length);
    std::wstring sortKey = entries_.SortKey(name);
    if (seen.insert(sortKey).second) {
      sink.Entry(name, length, data);
      handed.emplace_back(std::move(sortKey), std::move(name));
    }
    data.SetPosition(length);
    if (data.Position() != length) throw EReadError();
  }
  std::stable_sort(handed.begin(), handed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(handed.size());
  for (auto& item : handed) names.push_back(std::move(item.second));
  return names;
}

void TNorvStreams::AskForKey(std::string& key) {
  if (!OnAskForKey) return;
  std::string answer = OnAskForKey(*this);
  key.swap(answer);
  WipeSecret(answer);
}

bool TNorvStreams::CheckSignature(TStream& stream) {
  stream.SetPosition(0);
  if (!HasSignature(stream)) RaiseCorrupt();
  return true;
}

void TNorvStreams::ReadEntries(TMemoryStream& stream) {
  CheckSignature(stream);
  ClearEntries();
  // The entries are windows on the image rather than copies: the image is
  // held once, however many entries it carries.
  auto image = stream.Share();
  TMemoryStream reader = TMemoryStream::View(image, 0, image->size());
  reader.SetPosition(sizeof kSignature);
  const std::int32_t count = ReadInt32(reader);

  // Entries read so far stay, also when a later one is cut short.
  std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>> batch;
  try {
    for (std::int32_t i = 0; i < count; ++i) {
      auto entry = std::make_unique<TMemoryStream>();
      std::string name = ReadEntryName(reader);
      const std::int32_t length = ReadInt32(reader);
      if (length != 0) {
        if (length < 0 || length > reader.Remaining()) throw EReadError();
        *entry = TMemoryStream::View(image, static_cast<std::size_t>(reader.Position()),
                                     static_cast<std::size_t>(length));
        reader.SetPosition(reader.Position() + length);
      }
      batch.emplace_back(std::move(name), std::move(entry));
    }
  } catch (...) {
    entries_.AddBatch(std::move(batch));
    throw;
  }
  entries_.AddBatch(std::move(batch));
}

std::string TNorvStreams::ReadEntryName(TStream& stream) {
  const std::uint16_t length = ReadUInt16(stream);
  if (length > stream.Remaining()) throw EReadError();
  std::string name(length, '\0');
  stream.ReadBuffer(name.data(), length);
  return name;
}

void TNorvStreams::RaiseCorrupt() {
  if (OnCorrupt) OnCorrupt(*this);
  throw ECorruptFile("File is corrupt.");
}

void TNorvStreams::FindStream(const std::string& name, TStream& dest) const {
  if (name.empty()) return;
  int index = entries_.IndexOf(name);
  if (index >= 0) {
    const TMemoryStream& entry = entries_.Stream(index);
    dest.WriteBuffer(entry.Memory(), static_cast<std::size_t>(entry.Size()));
  }
  dest.SetPosition(0);
}

void TNorvStreams::ClearEntries() {
  entries_.Clear();
}

}  // namespace morvane
