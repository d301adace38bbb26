// tavu-launcher: no command line; VLX_DATA_DIR and VLX_NO_BROWSER are read from the environment. The
// game service's address is built in (TAVU_SERVICE_URL, set by the build) and cannot be changed; so is
// the owner's release key (TAVU_RELEASE_PUBLIC_KEY, empty by default).
#include "host/release_key.h"
#include "host/startup.h"

#ifndef TAVU_SERVICE_URL
#error "TAVU_SERVICE_URL must be set by the build"
#endif

int main() { return tavu::runLauncher(TAVU_SERVICE_URL, tavu::builtInReleaseKey(), tavu::Timings{}); }
