// tavu-launcher: no command line; VLX_DATA_DIR and VLX_NO_BROWSER are read from the environment. The
// game service's address is built in (TAVU_SERVICE_URL, set by the build) and cannot be changed.
#include "host/startup.h"

#ifndef TAVU_SERVICE_URL
#error "TAVU_SERVICE_URL must be set by the build"
#endif

int main() { return tavu::runLauncher(TAVU_SERVICE_URL, tavu::Timings{}); }
