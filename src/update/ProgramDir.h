#pragma once
// The stored installation directory of TaRoN and how the program finds it.

#include <string>

namespace morvane {

inline constexpr const char* kTaronDirKey = "Software\\Morvane\\MorvaneUpd\\TaronDir";
inline constexpr const char* kTaronDirValue = "Dir";
inline constexpr const char* kTaronExe = "TaRoN.exe";

// The two fixed locations of an installation, in probing order, ending with
// the path delimiter; and the default seeded into an empty store.
std::string DefaultProgramDir();
std::string DefaultProgramDirX86();
std::string SeededProgramDir();

// Stores `text` unless it is empty. Throws ERegistryException.
void StoreProgramDirSetting(const std::string& settingsFile, const std::string& text);
// Reads the stored directory into `text`; when nothing is stored, `text`
// stays empty and the default is seeded. Throws ERegistryException.
void LoadProgramDirSetting(const std::string& settingsFile, std::string& text);
// Settles `programDir` by probing for TaRoN's executable; empty when it is
// nowhere. A directory given on the command line always wins. Either may be
// a Windows path, which is mapped into the Wine prefix.
void SettleProgramDir(const std::string& paramProgramDir, std::string& programDir);
// The folder `given` as SettleProgramDir would settle it when it holds
// TaRoN's executable; empty when it does not (there is no falling back).
std::string GivenProgramDir(const std::string& given);

}  // namespace morvane
