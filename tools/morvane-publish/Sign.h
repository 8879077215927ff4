#pragma once
// Signing a publication: the manifest of every published file and its
// minisign signature, and making a key pair for it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Publish.h"

namespace morvane::publish {

inline constexpr const char* kPasswordVariable = "MORVANE_SIGN_PASSWORD";
inline constexpr const char* kNewSecretKeyName = "morvane-source.key";
inline constexpr const char* kNewPublicKeyName = "morvane-source.pub";

// The UTC time as YYYYMMDDhhmmss.
std::uint64_t DefaultSerial();

// The serial of the manifest now in the source; none when it has no
// manifest. Throws EPublishError when the manifest does not parse.
std::optional<std::uint64_t> CurrentSerial(const std::filesystem::path& sourceDir);

// The password: typed on the terminal without echo when standard input is
// one, else the environment variable. Throws EPublishError when neither.
std::string ReadPassword(const char* prompt);

// The password of a new key: typed twice on the terminal, else the
// environment variable. Empty: the key is not encrypted.
std::string ReadNewPassword();

// The longest lifetime --expires-after takes, about a hundred years: the
// manifest writes its year in four digits.
inline constexpr unsigned kMaxLifetimeDays = 36500;

// Checks the serial against the source and reads the secret key (asking
// for its password when it has one), before anything is built; the result
// writes the manifest and its signature for PublishOptions::seal. With
// `lifetimeDays` the manifest expires that many days after it is signed.
std::function<std::vector<SealFile>(const std::vector<StagedFile>&)> MakeSealer(
    const std::filesystem::path& sourceDir, const std::filesystem::path& secretKeyFile,
    std::optional<std::uint64_t> serial, std::optional<unsigned> lifetimeDays = std::nullopt);

// Writes a new key pair into dir (created when missing): the secret key,
// encrypted unless the password is empty, and the public key. Existing
// files are never overwritten. Returns the public key's base64 line.
std::string NewKeyPair(const std::filesystem::path& dir, const std::string& password);

}  // namespace morvane::publish
