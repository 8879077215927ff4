#pragma once
// Whether this run may change TaRoN's installation at all. One
// implementation per platform.

namespace morvane {

// On Windows TaRoN's folder and its setting belong to the administrators:
// a run without their rights would fail file by file, so it is told at
// once. Elsewhere each file's own permissions decide.
bool MayChangeInstallation();

}  // namespace morvane
