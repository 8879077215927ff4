#pragma once
// Where things live on this system: TaRoN's Windows locations, the settings
// file, the working folder and the update source.

#include <string>
#include <string_view>

#include "WinePrefix.h"

namespace morvane {

#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
#else
inline constexpr char kPathDelim = '/';
#endif

// Maps a Windows path such as "C:\Program Files\x\" to this system as Wine
// does. On Linux TaRoN runs under Wine: a drive letter is the folder its
// link in $WINEPREFIX/dosdevices points to (drive_<letter> when there is no
// link), and every folder or file name that exists in another letter case
// takes its spelling on disk (the exact spelling first, else the first in
// byte order); names that exist nowhere keep the given spelling. On Windows
// the text is returned as it stands.
std::string LocalPathFromWindows(std::string_view windowsPath);

// A drive-letter path ("C:\x", "c:/x", "C:") rather than one of this system.
bool IsWindowsPath(std::string_view path);
// A directory as given by the user or the stored setting: a Windows path is
// mapped as above, any other text stays as it is.
std::string LocalDirectory(const std::string& dir);

// Appends the path delimiter unless `dir` is empty or already ends with it.
std::string IncludeTrailingPathDelimiter(std::string dir);

// $MORVANE_UPD_SETTINGS, else $XDG_CONFIG_HOME/Morvane/MorvaneUpd.conf.
std::string SettingsFilePath();
// $MORVANE_UPD_WORKDIR, else $XDG_CACHE_HOME/MorvaneUpd2/; always ends with
// the delimiter.
std::string WorkDir();
// The working folder is the program's default one, made for it alone, not
// one named through $MORVANE_UPD_WORKDIR.
bool WorkDirIsDedicated();
// $XDG_CACHE_HOME/MorvaneUpd2-descriptors/: descriptors of signed sources
// kept between runs, beside the working folder, which every run empties.
std::string DescriptorCacheDir();
// Creates the working folder (and its parents); returns an error text or "".
std::string EnsureWorkDir();
// $MORVANE_UPD_SOURCE, else the built-in URL; always ends with "/".
std::string DefaultSourceUrl();

bool FileExists(const std::string& path);

// The path of the file `name` (Windows-1250) of TaRoN's folder `dir` in the
// spelling the system finds it under: any letter case.
std::string ResolveProgramFile(const std::string& dir, const std::string& name);

}  // namespace morvane
