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

// Maps a Windows path such as "C:\Program Files\x\" to this system. On Linux
// TaRoN runs under Wine, so drive C: is $WINEPREFIX/drive_c (default
// ~/.wine). On Windows the text is returned as it stands.
std::string LocalPathFromWindows(std::string_view windowsPath);

// Appends the path delimiter unless `dir` is empty or already ends with it.
std::string IncludeTrailingPathDelimiter(std::string dir);

// $MORVANE_UPD_SETTINGS, else $XDG_CONFIG_HOME/Morvane/MorvaneUpd.conf.
std::string SettingsFilePath();
// $MORVANE_UPD_WORKDIR, else $XDG_CACHE_HOME/MorvaneUpd2/; always ends with
// the delimiter.
std::string WorkDir();
// Creates the working folder (and its parents); returns an error text or "".
std::string EnsureWorkDir();
// $MORVANE_UPD_SOURCE, else the built-in URL; always ends with "/".
std::string DefaultSourceUrl();

bool FileExists(const std::string& path);

}  // namespace morvane
