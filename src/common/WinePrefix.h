#pragma once
// Where the Wine installation that runs TaRoN keeps its drives. Plain C++ so
// that both the application core and the windows can use it.

#include <string>

namespace morvane {

// $HOME, else the user's entry in the password database.
std::string HomeDir();

// $WINEPREFIX, else ~/.wine; without a trailing slash (except "/").
std::string WinePrefix();

}  // namespace morvane
