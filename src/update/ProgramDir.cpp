/*
 * Keeps TaRoN's folder in the settings store and finds the folder by looking for its executable.
 * Candidates pass through LocalProgramDir, which makes them local and ends them with a delimiter,
 * because HoldsTaron joins folder and file name directly.
 */
#include "ProgramDir.h"

#include "LocalPaths.h"
#include "SettingsStore.h"

namespace morvane {

std::string DefaultProgramDir() {
  return LocalPathFromWindows("C:\\Program Files\\Morvane\\TaRoN\\");
}

std::string DefaultProgramDirX86() {
  return LocalPathFromWindows("C:\\Program Files (x86)\\Morvane\\TaRoN\\");
}

// Unlike the probed defaults it has no closing delimiter; LocalProgramDir adds one when the text
// is used.
std::string SeededProgramDir() {
  return LocalPathFromWindows("c:\\Program Files\\Morvane\\TaRoN");
}

void StoreProgramDirSetting(const std::string& settingsFile, const std::string& text) {
  if (text.empty()) return;
  TSettingsStore store(settingsFile);
  store.CreateKey(kTaronDirKey);
  store.OpenKey(kTaronDirKey);
  store.WriteString(kTaronDirValue, text);
}

void LoadProgramDirSetting(const std::string& settingsFile, std::string& text) {
  {
    TSettingsStore store(settingsFile);
    store.CreateKey(kTaronDirKey);
    // Reading rights alone: a user who may not write the key may still
    // read it.
    store.OpenKeyReadOnly(kTaronDirKey);
    text = store.ReadString(kTaronDirValue);
  }
  // `text` stays empty although the default is now stored: this call reports nothing found, and
  // the next one reads the seed.
  if (text.empty()) {
    TSettingsStore seed(settingsFile);
    seed.CreateKey(kTaronDirKey);
    seed.OpenKey(kTaronDirKey);
    seed.WriteString(kTaronDirValue, SeededProgramDir());
  }
}

namespace {

// TaRoN.exe in any letter case.
bool HoldsTaron(const std::string& dir) {
  return FileExists(ResolveProgramFile(dir, kTaronExe));
}

// A Windows-side launcher or a setting written there names a drive.
std::string LocalProgramDir(const std::string& dir) {
  return IncludeTrailingPathDelimiter(LocalDirectory(dir));
}

}  // namespace

std::string GivenProgramDir(const std::string& given) {
  const std::string dir = LocalProgramDir(given);
  return HoldsTaron(dir) ? dir : std::string();
}

void SettleProgramDir(const std::string& paramProgramDir, std::string& programDir) {
  // A given folder replaces the stored one before probing, so if it lacks the executable the
  // stored one is not tried, only the two defaults.
  if (!paramProgramDir.empty()) programDir = paramProgramDir;
  programDir = LocalProgramDir(programDir);
  if (HoldsTaron(programDir)) return;
  for (const std::string& dir : {DefaultProgramDir(), DefaultProgramDirX86()}) {
    if (HoldsTaron(dir)) {
      programDir = dir;
      return;
    }
  }
  programDir.clear();
}

}  // namespace morvane
