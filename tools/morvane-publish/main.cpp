// morvane-publish: makes an update source from a folder of product files.
//
//   morvane-publish PRODUCT_DIR SOURCE_DIR [--store] [--key-file FILE]
//                   [--info-page FILE]
//                   [--sign SECRET_KEY_FILE [--serial N] [--expires-after DAYS]]
//   morvane-publish --new-key DIR
//
// Exit status: 0 on success, 1 with the error text on standard error, 2 for
// a wrong command line.

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "NativePath.h"
#include "NorvStreamRoutines.h"
#include "Publish.h"
#include "PublishSystem.h"
#include "Sign.h"
#include "TextParse.h"

namespace {

using morvane::publish::EPublishError;
using morvane::publish::PublishOptions;
using morvane::publish::PublishProgress;

// On standard output for --help, else on standard error as a wrong command line.
int Usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: morvane-publish PRODUCT_DIR SOURCE_DIR [--store] [--key-file FILE] [--info-page FILE] "
      "[--sign SECRET_KEY_FILE [--serial N] [--expires-after DAYS]]\n"
      "       morvane-publish --new-key DIR\n"
      "  --store            store the files instead of compressing them\n"
      "  --key-file FILE    encrypt the packages with the key in FILE (its bytes, less one line end)\n"
      "  --info-page FILE   copy the information page beside the index\n"
      "  --sign FILE        sign the source with the minisign secret key in FILE\n"
      "  --serial N         the manifest's serial (default: the UTC time as YYYYMMDDhhmmss)\n"
      "  --expires-after DAYS\n"
      "                     the manifest expires DAYS days after signing (UTC, YYYYMMDDhhmmss);\n"
      "                     default: never\n"
      "  --new-key DIR      make a minisign key pair in DIR\n",
      out);
  return out == stdout ? 0 : 2;
}

// The key is the file's bytes as they stand, less the line end an editor
// leaves after them.
std::string ReadKey(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string key;
  try {
    if (in) key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);  // a folder opens but does not read
  }
  if (!in) throw EPublishError("Cannot read the key file " + morvane::publish::Printable(file));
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

int NewKey(const std::string& dir) {
  try {
    std::string password = morvane::publish::ReadNewPassword();
    const std::string publicKey = morvane::publish::NewKeyPair(dir, password);
    morvane::WipeSecret(password);
    std::printf("secret key: %s/%s\npublic key: %s/%s\n%s\n", dir.c_str(),
                morvane::publish::kNewSecretKeyName, dir.c_str(), morvane::publish::kNewPublicKeyName,
                publicKey.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PublishOptions options;
  std::vector<std::string> dirs;
  std::string keyFile, signKey, newKeyDir, serial, lifetime;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(stdout);
    if (a == "--store") {
      options.store = true;
    } else if (a == "--key-file" || a == "--info-page" || a == "--sign" || a == "--serial" ||
               a == "--expires-after" || a == "--new-key") {
      // No option takes an empty value: left empty it would mean the default.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage();
      if (a == "--key-file")
        keyFile = argv[++i];
      else if (a == "--info-page")
        options.infoPage = argv[++i];
      else if (a == "--expires-after")
        lifetime = argv[++i];
      else
        (a == "--sign" ? signKey : a == "--serial" ? serial : newKeyDir) = argv[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage();
    } else {
      dirs.push_back(a);
    }
  }
  if (!newKeyDir.empty())
    return dirs.empty() && signKey.empty() && serial.empty() && lifetime.empty() ? NewKey(newKeyDir)
                                                                                 : Usage();
  std::optional<std::uint64_t> serialNumber, lifetimeDays;
  if (!serial.empty() && (signKey.empty() || !(serialNumber = morvane::ParseNumber<std::uint64_t>(serial))))
    return Usage();
  if (!lifetime.empty() &&
      (signKey.empty() || !(lifetimeDays = morvane::ParseNumber<std::uint64_t>(lifetime)) ||
       *lifetimeDays == 0 || *lifetimeDays > morvane::publish::kMaxLifetimeDays))
    return Usage();
  if (dirs.size() != 2) return Usage();
  options.productDir = dirs[0];
  options.sourceDir = dirs[1];
  if (morvane::publish::IsTerminal(2)) options.progress = ProgressLine();

  try {
    if (!keyFile.empty()) options.key = ReadKey(keyFile);
    if (!signKey.empty())
      options.seal = morvane::publish::MakeSealer(
          options.sourceDir, signKey, serialNumber,
          lifetimeDays ? std::optional<unsigned>(static_cast<unsigned>(*lifetimeDays)) : std::nullopt);
    const auto entries = morvane::publish::Publish(options);
    morvane::WipeSecret(options.key);
    std::printf("%zu files published to %s\n", entries.size(), morvane::PathToUtf8(options.sourceDir).c_str());
  } catch (const std::exception& e) {
    morvane::WipeSecret(options.key);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
