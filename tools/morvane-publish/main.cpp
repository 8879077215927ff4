// morvane-publish: makes an update source from a folder of product files.
//
//   morvane-publish PRODUCT_DIR SOURCE_DIR [--store] [--key-file FILE]
//                   [--info-page FILE]
//
// Exit status: 0 on success, 1 with the error text on standard error, 2 for
// a wrong command line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NorvStreamRoutines.h"
#include "Publish.h"

namespace {

using morvane::publish::EPublishError;
using morvane::publish::PublishOptions;
using morvane::publish::PublishProgress;

int Usage() {
  std::fputs(
      "usage: morvane-publish PRODUCT_DIR SOURCE_DIR [--store] [--key-file FILE] [--info-page FILE]\n"
      "  --store            store the files instead of compressing them\n"
      "  --key-file FILE    encrypt the packages with the key in FILE (its bytes, less one line end)\n"
      "  --info-page FILE   copy the information page beside the index\n",
      stderr);
  return 2;
}

// The key is the file's bytes as they stand, less the line end an editor
// leaves after them.
std::string ReadKey(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EPublishError("Cannot read the key file " + morvane::publish::Printable(file));
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!key.empty() && key.back() == '\n') key.pop_back();
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (key.empty()) throw EPublishError("The key file is empty");
  return key;
}

// One line, rewritten in place, at most a few times a second.
class ProgressLine {
 public:
  void operator()(const PublishProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    const bool last = p.filesDone == p.filesTotal;
    if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(p.bytesDone) / seconds / 1e6 : 0;
    std::fprintf(stderr, "\r%zu of %zu files, %.1f MB/s ", p.filesDone, p.filesTotal, rate);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
};

}  // namespace

int main(int argc, char** argv) {
  PublishOptions options;
  std::vector<std::string> dirs;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--store") {
      options.store = true;
    } else if (a == "--key-file" || a == "--info-page") {
      if (i + 1 >= argc) return Usage();
      if (a == "--key-file")
        keyFile = argv[++i];
      else
        options.infoPage = argv[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage();
    } else {
      dirs.push_back(a);
    }
  }
  if (dirs.size() != 2) return Usage();
  options.productDir = dirs[0];
  options.sourceDir = dirs[1];
  if (::isatty(STDERR_FILENO)) options.progress = ProgressLine();

  try {
    if (!keyFile.empty()) options.key = ReadKey(keyFile);
    const auto entries = morvane::publish::Publish(options);
    morvane::WipeSecret(options.key);
    std::printf("%zu files published to %s\n", entries.size(), options.sourceDir.c_str());
  } catch (const std::exception& e) {
    morvane::WipeSecret(options.key);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
