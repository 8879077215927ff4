#include "Sign.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "Minisign.h"
#include "NorvStreamRoutines.h"
#include "PublishSystem.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "SystemCalls.h"
#include "TextParse.h"

namespace morvane::publish {
namespace fs = std::filesystem;
using namespace morvane::update;

namespace {

std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;  // a folder opens but does not read
  }
}

// A file with the given mode that must not exist yet.
void WriteNew(const fs::path& path, const std::string& text, mode_t mode) {
  const int fd = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw EPublishError("Cannot create " + Printable(path.string()) + ": " + std::strerror(errno));
  const bool ok =
      sys::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && sys::fsync(fd) == 0;
  if (sys::close(fd) != 0 || !ok) throw EPublishError("Cannot write " + Printable(path.string()));
}

}  // namespace

std::uint64_t DefaultSerial() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char buf[16];
  const std::size_t length = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &utc);
  return ParseNumber<std::uint64_t>({buf, length}).value_or(0);
}

std::optional<std::uint64_t> CurrentSerial(const fs::path& sourceDir) {
  const auto text = ReadText(sourceDir / kManifestName);
  if (!text) return std::nullopt;
  try {
    return SourceManifest::Parse(*text).serial;
  } catch (const ETrustError&) {
    throw EPublishError(std::string("The source's ") + kManifestName +
                        " does not parse, so its serial is unknown; remove it to sign the source anew");
  }
}

std::string ReadPassword(const char* prompt) {
  if (IsTerminal(0)) return ReadLineNoEcho(prompt);
  if (const char* p = std::getenv(kPasswordVariable)) return p;
  throw EPublishError(std::string("No terminal to ask for the password: set ") + kPasswordVariable);
}

std::string ReadNewPassword() {
  if (!IsTerminal(0)) return ReadPassword("");
  std::string first = ReadLineNoEcho("Password of the new key (empty: none): ");
  std::string again = ReadLineNoEcho("The same password again: ");
  const bool same = first == again;
  WipeSecret(again);
  if (!same) {
    WipeSecret(first);
    throw EPublishError("The passwords differ");
  }
  return first;
}

std::function<std::vector<SealFile>(const std::vector<StagedFile>&)> MakeSealer(
    const fs::path& sourceDir, const fs::path& secretKeyFile, std::optional<std::uint64_t> serial,
    std::optional<unsigned> lifetimeDays) {
  const std::uint64_t next = serial ? *serial : DefaultSerial();
  if (const auto current = CurrentSerial(sourceDir); current && next <= *current)
    throw EPublishError("The serial " + std::to_string(next) + " is not greater than the source's current " +
                        std::to_string(*current) + " (give a greater one with --serial)");

  auto text = ReadText(secretKeyFile);
  if (!text) throw EPublishError("Cannot read the secret key file " + Printable(secretKeyFile.string()));
  auto key = std::make_shared<MinisignSecretKey>();
  try {
    std::string password;
    if (MinisignSecretKey::IsEncrypted(*text)) password = ReadPassword("Password of the secret key: ");
    *key = MinisignSecretKey::Parse(*text, password);
    WipeSecret(password);
    WipeSecret(*text);
  } catch (const ESecretKeyError& e) {
    WipeSecret(*text);
    throw EPublishError(Printable(secretKeyFile.string()) + ": " + e.what());
  }

  if (lifetimeDays && (*lifetimeDays == 0 || *lifetimeDays > kMaxLifetimeDays))
    throw EPublishError("The lifetime must be 1 to " + std::to_string(kMaxLifetimeDays) + " days");

  return [key, next, lifetimeDays](const std::vector<StagedFile>& files) {
    SourceManifest manifest;
    manifest.serial = next;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Counted from the signing, not from the start of a long run.
    if (lifetimeDays) manifest.expires = now + std::chrono::days(*lifetimeDays);
    for (const auto& f : files) manifest.AddFile(f.name, f.path);
    const std::string text = manifest.Format();
    std::string comment = "timestamp:" + std::to_string(now.time_since_epoch().count()) +
                          "\tfile:" + kManifestName + "\tserial:" + std::to_string(next);
    if (manifest.expires) comment += "\texpires:" + UtcTimeText(*manifest.expires);
    comment += "\thashed";
    const std::string signature = key->Sign(text, comment, "signature from morvane-publish").FileText();
    return std::vector<SealFile>{{kManifestName, text}, {kSignatureName, signature}};
  };
}

std::string NewKeyPair(const fs::path& dir, const std::string& password) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const char* name : {kNewSecretKeyName, kNewPublicKeyName})
    if (fs::exists(dir / name, ec)) throw EPublishError(Printable((dir / name).string()) + " already exists");
  const auto key = MinisignSecretKey::Generate();
  std::string secret = key.FileText(password);
  WriteNew(dir / kNewSecretKeyName, secret, 0600);
  WipeSecret(secret);
  WriteNew(dir / kNewPublicKeyName, key.PublicKey().FileText(), 0644);
  return key.PublicKey().Base64();
}

}  // namespace morvane::publish
