#include "SettingsStore.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AsciiCase.h"
#include "SystemCalls.h"

namespace morvane {
namespace {

bool IsSection(const std::string& line, std::string* name = nullptr) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  if (name) *name = line.substr(1, line.size() - 2);
  return true;
}

// Parses a quoted text with \\ \" \n \r escapes starting at s[pos] == '"'.
// Returns false for an unterminated or badly escaped text.
bool ParseQuoted(const std::string& s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (++pos >= s.size()) return false;
      switch (s[pos]) {
        case '\\':
          c = '\\';
          break;
        case '"':
          c = '"';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          return false;
      }
    }
    out += c;
  }
  return false;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Range [begin, end) of the lines belonging to key `key`, or npos.
std::pair<std::size_t, std::size_t> FindKey(const std::vector<std::string>& lines, const std::string& key) {
  std::string name;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsSection(lines[i], &name) && SameTextAscii(name, key)) {
      std::size_t end = i + 1;
      while (end < lines.size() && !IsSection(lines[end])) ++end;
      return {i + 1, end};
    }
  }
  return {std::string::npos, std::string::npos};
}

// Line index of value `name` within [begin, end), or npos; `rest` gets the
// position just after the '='.
std::size_t FindValue(const std::vector<std::string>& lines, std::size_t begin, std::size_t end,
                      const std::string& name, std::size_t* rest) {
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t pos = 0;
    std::string valueName;
    if (!ParseQuoted(lines[i], pos, valueName)) continue;
    if (pos < lines[i].size() && lines[i][pos] == '=' && SameTextAscii(valueName, name)) {
      if (rest) *rest = pos + 1;
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

TSettingsStore::TSettingsStore(std::string filePath) : file_(std::move(filePath)) {}

bool TSettingsStore::Load(std::vector<std::string>& lines) const {
  lines.clear();
  // A folder or a FIFO in its place is no store (and would read as empty).
  sys::FileStat st{};
  if (sys::stat(file_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return errno == ENOENT;  // a missing file is an empty store
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return !in.bad();
}

// Writes a sibling temporary file and renames it over the store, so that a
// crash leaves either the old or the new file, never a torn one.
bool TSettingsStore::Save(const std::vector<std::string>& lines) const {
  namespace fs = std::filesystem;
  const fs::path target(file_);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return false;
  const std::string tmp = file_ + ".tmp." + std::to_string(::getpid());
  const int fd = sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string data;
  // Load drops one CR before each LF: a line of its own that ends in CR
  // gets one more, so that it reads back as it was.
  for (const auto& l : lines) data += l + (!l.empty() && l.back() == '\r' ? "\r\n" : "\n");
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = sys::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && sys::fsync(fd) == 0;
  ok = sys::close(fd) == 0 && ok;
  ok = ok && sys::rename(tmp.c_str(), file_.c_str()) == 0;
  if (!ok) {
    sys::unlink(tmp.c_str());
    return false;
  }
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  const int dfd = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    sys::fsync(dfd);
    sys::close(dfd);
  }
  return true;
}

void TSettingsStore::CreateKey(const std::string& keyPath) {
  std::vector<std::string> lines;
  if (!Load(lines)) throw ERegistryException("Failed to create key " + keyPath);
  if (FindKey(lines, keyPath).first != std::string::npos) return;
  if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
  lines.push_back("[" + keyPath + "]");
  if (!Save(lines)) throw ERegistryException("Failed to create key " + keyPath);
}

bool TSettingsStore::OpenKey(const std::string& keyPath) {
  CloseKey();
  std::vector<std::string> lines;
  if (!Load(lines) || FindKey(lines, keyPath).first == std::string::npos) return false;
  // Full access: the store is rewritten next to the file, so both the file
  // and its folder must be writable.
  const std::filesystem::path p(file_);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  sys::FileStat st{};
  if (sys::stat(file_.c_str(), &st) != 0 || !(st.st_mode & S_IWUSR)) return false;  // marked read-only
  if (sys::access(file_.c_str(), W_OK) != 0 || sys::access(dir.c_str(), W_OK) != 0) return false;
  currentKey_ = keyPath;
  open_ = true;
  writable_ = true;
  return true;
}

bool TSettingsStore::OpenKeyReadOnly(const std::string& keyPath) {
  CloseKey();
  std::vector<std::string> lines;
  if (!Load(lines)) throw ERegistryException("Failed to open key " + keyPath);
  if (FindKey(lines, keyPath).first == std::string::npos) return false;
  currentKey_ = keyPath;
  open_ = true;
  return true;
}

std::string TSettingsStore::ReadString(const std::string& name) {
  if (!open_) return {};
  std::vector<std::string> lines;
  if (!Load(lines)) throw ERegistryException("Failed to get data for '" + name + "'");
  const auto [begin, end] = FindKey(lines, currentKey_);
  if (begin == std::string::npos) return {};
  std::size_t pos = 0;
  const std::size_t at = FindValue(lines, begin, end, name, &pos);
  if (at == std::string::npos) return {};
  const std::string& line = lines[at];
  if (pos >= line.size() || line[pos] != '"')
    throw ERegistryException("Invalid data type for '" + name + "'");
  std::string value;
  if (!ParseQuoted(line, pos, value) || pos != line.size())
    throw ERegistryException("Failed to get data for '" + name + "'");
  return value;
}

void TSettingsStore::WriteString(const std::string& name, const std::string& value) {
  const std::string fail = "Failed to set data for '" + name + "'";
  if (!open_ || !writable_) throw ERegistryException(fail);
  std::vector<std::string> lines;
  if (!Load(lines)) throw ERegistryException(fail);
  auto [begin, end] = FindKey(lines, currentKey_);
  if (begin == std::string::npos) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back("[" + currentKey_ + "]");
    begin = end = lines.size();
  }
  const std::string line = Quote(name) + "=" + Quote(value);
  const std::size_t at = FindValue(lines, begin, end, name, nullptr);
  if (at != std::string::npos) {
    lines[at] = line;
  } else {
    // Keep the value with its key, before any blank lines that end it.
    std::size_t insert = end;
    while (insert > begin && lines[insert - 1].empty()) --insert;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), line);
  }
  if (!Save(lines)) throw ERegistryException(fail);
}

}  // namespace morvane
