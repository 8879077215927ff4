/*
 * Says yes to every user without asking the system.
 */
#include "Rights.h"

namespace morvane {

bool MayChangeInstallation() {
  return true;
}

}  // namespace morvane
