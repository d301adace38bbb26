// tavu-launcher: no command line; VLX_DATA_DIR and VLX_NO_BROWSER are read from the environment.
#include "host/startup.h"

int main() { return tavu::runLauncher(); }
