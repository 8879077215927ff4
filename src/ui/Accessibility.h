#pragma once
// How assistive technology sees the windows whose toolkit defaults say too
// little: the check list, the one-line edit, the wait splash and the
// information window.
// Once, after the application object exists.
void InstallAccessibility();
