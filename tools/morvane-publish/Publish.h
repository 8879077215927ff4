#pragma once
// Making an update source from a folder of product files: one package and
// one descriptor per file, the index, and the information page.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ToolText.h"

namespace morvane::publish {

// A run that cannot go on; nothing of the old source has been changed. The
// text may list several problems, one a line.
class EPublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PublishProgress {
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::uint64_t bytesDone = 0;  // product bytes packed so far
  std::uint64_t bytesTotal = 0;
};

// A file of the new source, named as served (UTF-8), at its staged path.
struct StagedFile {
  std::string name;
  std::filesystem::path path;
};

// A file to add beside them (such as a signed manifest).
struct SealFile {
  std::string name;  // ASCII
  std::string bytes;
};

struct PublishOptions {
  std::filesystem::path productDir;
  std::filesystem::path sourceDir;
  bool store = false;                             // packages stored, not compressed
  std::string key;                                // not empty: packages encrypted
  std::optional<std::filesystem::path> infoPage;  // copied beside the index
  // Files are packed on several threads: called from any of them, one call
  // at a time.
  std::function<void(const PublishProgress&)> progress;
  // Called once every file is staged; what it returns is placed right before
  // the index.
  std::function<std::vector<SealFile>(const std::vector<StagedFile>&)> seal;
};

// Problems with the names of the product files (UTF-8, as the directory gives
// them) and of the information page (empty when there is none), one line
// each; empty when every name can be published.
std::vector<std::string> CheckNames(const std::vector<std::string>& names, const std::string& infoPageName);

// The name as shown in a message.
using tools::Printable;

// Publishes every file of productDir into sourceDir. The new files are built
// in a private folder inside sourceDir and then renamed into place, packages
// first, descriptors next and the index last; a failure before the index is
// in place puts back every file that was replaced. Files of the old index
// that are no longer published are removed afterwards. Returns the index
// entries (Windows-1250).
std::vector<std::string> Publish(const PublishOptions& options);

}  // namespace morvane::publish
