#include "Publish.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "DescriptorWriter.h"
#include "InstallNames.h"
#include "NorvStreamRoutines.h"
#include "PackageWriter.h"
#include "ParallelWork.h"
#include "PublishSystem.h"
#include "SystemCalls.h"
#include "UpdateIndex.h"
#include "UpdateIndexWriter.h"
#include "uGetDLLInfo.h"

namespace morvane::publish {
namespace fs = std::filesystem;

namespace {

// The staging folder's name; no published file may begin with it.
constexpr std::string_view kStagingPrefix = ".morvane-publish-";

std::string Folded(const std::string& cp1250) {
  std::string out = cp1250;
  for (char& c : out) c = static_cast<char>(FoldCp1250(static_cast<unsigned char>(c)));
  return out;
}

std::string SystemError(const std::string& what, const fs::path& path, int err) {
  return what + " " + Printable(path.string()) + ": " + std::strerror(err);
}

// A file's bytes after `head` bytes left for the caller, uninitialised: the
// collection image of a package is laid out around the data without copying
// it. A large file is mapped, right behind a page of its own for the head;
// others are read.
class FileImage {
 public:
  FileImage(const fs::path& path, std::size_t head) {
    const int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EPublishError(SystemError("Cannot read", path, errno));
    sys::FileStat st;
    const std::size_t length =
        sys::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    const int err = length >= kMapFrom && Map(fd, head, length) ? 0 : Read(fd, head, length);
    sys::close(fd);
    if (err != 0) throw EPublishError(SystemError("Cannot read", path, err));
  }
  ~FileImage() { Unmap(map_); }
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }  // head included

 private:
  static constexpr std::size_t kMapFrom = std::size_t{1} << 20;

  bool Map(int fd, std::size_t head, std::size_t length) {
    if (!MapBehindHead(fd, head, length, map_)) return false;
    data_ = map_.data;
    size_ = head + length;
    return true;
  }

  // 0, or the error. One byte over the size, so that the read that finds
  // the end needs no bigger buffer.
  int Read(int fd, std::size_t head, std::size_t length) {
    std::size_t capacity = head + length + 1;
    heap_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    size_ = head;
    for (;;) {
      if (size_ == capacity) {  // it grew, or has no size
        capacity += 1 << 16;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        std::copy_n(heap_.get(), size_, bigger.get());
        heap_ = std::move(bigger);
      }
      const ssize_t n = sys::read(fd, heap_.get() + size_, capacity - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      size_ += static_cast<std::size_t>(n);
    }
    data_ = heap_.get();
    return 0;
  }

  std::unique_ptr<std::uint8_t[]> heap_;
  TMappedImage map_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Written in full and synced before it is renamed into place, so that a crash
// never leaves a half-written file under a published name.
void WriteDurably(const fs::path& path, const void* data, std::size_t size) {
  const int fd = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw EPublishError(SystemError("Cannot create", path, errno));
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  int err = 0;
  while (left > 0 && err == 0) {
    const ssize_t n = sys::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (err == 0 && sys::fsync(fd) != 0) err = errno;
  if (sys::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw EPublishError(SystemError("Cannot write", path, err));
}

void SyncDirectory(const fs::path& dir) {
  const int fd = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sys::fsync(fd);
  sys::close(fd);
}

struct ProductFile {
  std::string utf8;    // as the product folder names it
  std::string cp1250;  // the index entry and the entry name in the package
};

std::vector<ProductFile> ListProductFiles(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw EPublishError("Not a folder: " + Printable(dir.string()));
  std::vector<ProductFile> files;
  std::vector<std::string> problems;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec))
      problems.push_back(Printable(name) + ": not a regular file; only files can be published");
    else
      files.push_back({name, Utf8ToCp1250(name)});
  }
  if (ec) throw EPublishError(SystemError("Cannot list", dir, ec.value()));
  if (!problems.empty()) {
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "\n") + p;
    throw EPublishError(text);
  }
  // The order of the update list: by name, letter case aside.
  std::sort(files.begin(), files.end(), [](const ProductFile& a, const ProductFile& b) {
    const std::string fa = Folded(a.cp1250), fb = Folded(b.cp1250);
    return fa != fb ? fa < fb : a.cp1250 < b.cp1250;
  });
  return files;
}

// One file to rename into the source, and what it replaced.
struct Placement {
  fs::path staged;
  fs::path target;
  fs::path backup;
  bool replaced = false;
  bool placed = false;
};

// The new files and the backups of the ones they replace each have a folder
// of their own, so that no published name can meet a name of the staging
// layout; the staging folder itself has a reserved name.
class Staging {
 public:
  explicit Staging(const fs::path& sourceDir) {
    std::string tmpl = (sourceDir / (std::string(kStagingPrefix) + "XXXXXX")).string();
    // Private (0700) while it is built, so that the web server cannot serve
    // any of it.
    if (sys::mkdtemp(tmpl.data()) == nullptr)
      throw EPublishError(SystemError("Cannot create a folder in", sourceDir, errno));
    dir_ = tmpl;
    std::error_code ec;
    if (!fs::create_directory(NewDir(), ec) || !fs::create_directory(OldDir(), ec)) {
      fs::remove_all(dir_, ec);
      throw EPublishError("Cannot create a folder in " + Printable(sourceDir.string()));
    }
  }
  ~Staging() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  fs::path NewDir() const { return dir_ / "new"; }
  fs::path OldDir() const { return dir_ / "old"; }

 private:
  fs::path dir_;
};

void Place(Placement& p) {
  sys::FileStat st;
  if (sys::lstat(p.target.c_str(), &st) == 0) {
    if (sys::link(p.target.c_str(), p.backup.c_str()) != 0)
      throw EPublishError(SystemError("Cannot keep", p.target, errno));
    p.replaced = true;
  }
  if (sys::rename(p.staged.c_str(), p.target.c_str()) != 0)
    throw EPublishError(SystemError("Cannot move into place", p.target, errno));
  p.placed = true;
}

void Restore(std::vector<Placement>& placements) {
  for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
    if (!it->placed) continue;
    if (it->replaced)
      sys::rename(it->backup.c_str(), it->target.c_str());
    else
      sys::unlink(it->target.c_str());
  }
}

// Descriptors and packages of the old index that the new one no longer
// names. Only bare names are touched: the old index is not trusted to stay
// inside the source folder.
std::vector<fs::path> StaleFiles(const fs::path& sourceDir, const std::set<std::string>& published) {
  std::vector<fs::path> stale;
  const fs::path index = sourceDir / kUpdateIndexName;
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) return stale;
  std::vector<std::string> entries;
  try {
    entries = LoadUpdateIndex(index);
  } catch (const std::exception&) {
    return stale;
  }
  for (const auto& entry : entries) {
    for (const std::string& name : {DescriptorName(entry), PackageName(entry)}) {
      if (published.count(name) != 0 || !IsBareName(name) || name == kUpdateIndexName) continue;
      const fs::path path = sourceDir / LocalPath(name);
      if (fs::is_regular_file(fs::symlink_status(path, ec))) stale.push_back(path);
    }
  }
  return stale;
}

void CheckKey(const std::string& key) {
  if (key.empty()) return;
  TMemoryStream probe;
  try {
    EncryptStream(probe, key);
  } catch (const EPackageWriteError& e) {
    throw EPublishError(e.what());
  }
}

}  // namespace

std::vector<std::string> CheckNames(const std::vector<std::string>& names, const std::string& infoPageName) {
  std::vector<std::string> problems;
  // Derived name (folded) -> the file that makes it. Working files live side
  // by side in one folder of a Windows program, where case does not count.
  std::map<std::string, std::string> taken;
  taken[Folded(kUpdateIndexName)] = "the update index";
  auto claim = [&](const std::string& derived, const std::string& owner) {
    auto [it, fresh] = taken.emplace(Folded(derived), owner);
    if (!fresh)
      problems.push_back(Printable(owner) + ": its " + Printable(Cp1250ToUtf8(derived)) +
                         " would be the same file as that of " + Printable(it->second));
    return fresh;
  };
  auto carriable = [&](const std::string& name) {
    const std::string shown = Printable(name);
    const std::string cp1250 = Utf8ToCp1250(name);
    if (name.find_first_of("\\/:") != std::string::npos) {
      problems.push_back(shown + ": a name with a path separator (\\, / or :) cannot be published");
    } else if (std::any_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      problems.push_back(shown + ": a name with control characters cannot be published");
    } else if (Cp1250ToUtf8(cp1250) != name || !HasOnlyCp1250Characters(cp1250)) {
      problems.push_back(shown + ": the name has characters that Windows-1250 cannot hold");
    } else if (IsInstallerTempName(name)) {
      problems.push_back(shown + ": the name is kept for the updater's temporary files");
    } else if (!FitsFileName(cp1250)) {
      problems.push_back(shown + ": the name is longer than " + std::to_string(kMaxFileNameBytes) + " bytes");
    } else if (Folded(cp1250).starts_with(kStagingPrefix)) {
      problems.push_back(shown + ": names beginning with " + std::string(kStagingPrefix) +
                         " are the publisher's own");
    } else {
      return true;
    }
    return false;
  };

  for (const auto& name : names) {
    if (!carriable(name)) continue;
    const std::string entry = Utf8ToCp1250(name);
    // The descriptor name is the longer of the two; both must fit on disk,
    // in the source folder and in the updater's working folder.
    if (!FitsFileName(DescriptorName(entry))) {
      problems.push_back(Printable(name) + ": its " + Printable(Cp1250ToUtf8(DescriptorName(entry))) +
                         " would be longer than " + std::to_string(kMaxFileNameBytes) + " bytes");
      continue;
    }
    // One claim for both derived names: they share the stem.
    claim(DescriptorName(entry), name) && claim(PackageName(entry), name);
  }
  if (!infoPageName.empty() && carriable(infoPageName)) claim(Utf8ToCp1250(infoPageName), infoPageName);
  return problems;
}

std::vector<std::string> Publish(const PublishOptions& options) {
  const std::vector<ProductFile> files = ListProductFiles(options.productDir);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.utf8);
  const std::string infoPageName = options.infoPage ? options.infoPage->filename().string() : std::string();
  if (options.infoPage) {
    std::error_code ec;
    if (!fs::is_regular_file(*options.infoPage, ec))
      throw EPublishError("No such information page: " + Printable(options.infoPage->string()));
  }
  if (auto problems = CheckNames(names, infoPageName); !problems.empty()) {
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "\n") + p;
    throw EPublishError(text);
  }
  CheckKey(options.key);

  std::error_code ec;
  // Packages written among the product files would be published next time.
  if (fs::equivalent(options.productDir, options.sourceDir, ec))
    throw EPublishError("The source folder must not be the product folder");
  fs::create_directories(options.sourceDir, ec);
  if (!fs::is_directory(options.sourceDir, ec))
    throw EPublishError("Cannot create the source folder " + Printable(options.sourceDir.string()));
  Staging staging(options.sourceDir);

  PublishProgress progress;
  progress.filesTotal = files.size();
  for (const auto& f : files) {
    const auto size = fs::file_size(options.productDir / f.utf8, ec);
    if (!ec) progress.bytesTotal += size;
  }
  if (options.progress) options.progress(progress);
  std::mutex progressLock;
  auto report = [&](std::uint64_t bytes, std::size_t files) {
    std::lock_guard<std::mutex> hold(progressLock);
    progress.bytesDone += bytes;
    progress.filesDone += files;
    if (options.progress) options.progress(progress);
  };

  std::vector<Placement> packages, descriptors, others;
  std::vector<std::string> entries;
  std::set<std::string> published{kUpdateIndexName};
  std::vector<StagedFile> stagedFiles;
  auto staged = [&](const std::string& cp1250Name) { return staging.NewDir() / LocalPath(cp1250Name); };
  auto stage = [&](std::vector<Placement>& list, const std::string& cp1250Name) {
    const fs::path local = LocalPath(cp1250Name);
    stagedFiles.push_back({local.string(), staged(cp1250Name)});
    list.push_back({staged(cp1250Name), options.sourceDir / local, staging.OldDir() / local});
    published.insert(cp1250Name);
  };

  TPackageOptions packageOptions;
  packageOptions.Compressed = !options.store;
  packageOptions.Key = options.key;
  struct KeyWipe {
    std::string& key;
    ~KeyWipe() { WipeSecret(key); }
  } keyWipe{packageOptions.Key};

  // Files are packed side by side, each into its own staged files.
  RunParallel(files.size(), 0, [&](std::size_t i) {
    const ProductFile& f = files[i];
    const fs::path path = options.productDir / f.utf8;
    const std::size_t head = SingleEntryHeadSize(f.cp1250);
    const FileImage image(path, head);
    const std::size_t size = image.size() - head;
    const std::span<const std::uint8_t> data(image.data() + head, size);
    const auto age = FileAge(path);
    if (!age) throw EPublishError("Cannot read the date of " + Printable(path.string()));

    TMemoryStream package;
    std::uint64_t counted = 0;
    try {
      WriteSingleEntryHead({image.data(), head}, f.cp1250, size);
      WritePackageImage({image.data(), image.size()}, packageOptions, package, [&](std::size_t done) {
        const std::uint64_t now = std::min<std::uint64_t>(done, size);
        report(now - counted, 0);
        counted = now;
      });
    } catch (const EPackageWriteError& e) {
      throw EPublishError(Printable(f.utf8) + ": " + e.what());
    }
    WriteDurably(staged(PackageName(f.cp1250)), package.Memory(), static_cast<std::size_t>(package.Size()));

    RecFileVerTypeInfoRec version;
    ReadVersionInfoFromImage(data, version);
    DescriptorRecordBytes record;
    try {
      record = MakeDescriptorRecord({f.cp1250, version.FileVersion, DescriptorDateText(*age)});
    } catch (const std::exception& e) {
      throw EPublishError(Printable(f.utf8) + ": " + e.what());
    }
    WriteDurably(staged(DescriptorName(f.cp1250)), record.data(), record.size());
    report(size - counted, 1);
  });
  for (const auto& f : files) {
    stage(packages, PackageName(f.cp1250));
    stage(descriptors, DescriptorName(f.cp1250));
    entries.push_back(f.cp1250);
  }
  if (options.infoPage) {
    const FileImage page(*options.infoPage, 0);
    WriteDurably(staged(Utf8ToCp1250(infoPageName)), page.data(), page.size());
    stage(others, Utf8ToCp1250(infoPageName));
  }
  const std::string index = FormatUpdateIndex(entries);
  std::vector<Placement> indexPlacement;
  WriteDurably(staged(kUpdateIndexName), index.data(), index.size());
  stage(indexPlacement, kUpdateIndexName);
  std::vector<Placement> seals;
  if (options.seal)
    for (const auto& f : options.seal(stagedFiles)) {
      WriteDurably(staged(f.name), f.bytes.data(), f.bytes.size());
      stage(seals, f.name);
    }

  const std::vector<fs::path> stale = StaleFiles(options.sourceDir, published);

  // Packages before descriptors, so that a client that sees a new descriptor
  // also finds the package it describes; the index last.
  std::vector<Placement> order;
  for (auto* list : {&packages, &descriptors, &others, &seals, &indexPlacement})
    order.insert(order.end(), list->begin(), list->end());
  try {
    for (auto& p : order) Place(p);
  } catch (...) {
    Restore(order);
    SyncDirectory(options.sourceDir);
    throw;
  }
  SyncDirectory(options.sourceDir);
  for (const auto& path : stale) fs::remove(path, ec);
  return entries;
}

}  // namespace morvane::publish
