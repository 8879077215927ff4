#pragma once
// The surroundings of one updater run, apart from the user's own: a
// temporary folder holding its Wine prefix, working folder, settings and
// undo backups, and an update source on nginx.

#include <filesystem>
#include <string>

#include "NginxServer.h"
#include "TempDir.h"

struct RunSurroundings {
  explicit RunSurroundings(const std::string& sourceConfig = "") : source(sourceConfig) {
    std::filesystem::create_directories(tmp / "work");
  }

  TempDir tmp;
  NginxServer source;
  ScopedEnv wine{"WINEPREFIX", tmp / "wine"};
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  ScopedEnv settings{"MORVANE_UPD_SETTINGS", tmp / "conf/MorvaneUpd.conf"};
  ScopedEnv sourceUrl{"MORVANE_UPD_SOURCE", source.url()};
  ScopedEnv state{"XDG_STATE_HOME", tmp / "state"};
};
