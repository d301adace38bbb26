#include "install/api.h"

#include "host/launcher.h"
#include "host/window.h"

namespace tavu::install {

// The check, download, play and uninstall routes are being built; until then they answer 501.
net::Response apiCheck(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }
net::Response apiUpdate(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }
net::Response apiPlay(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }
net::Response apiUninstall(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }

net::Response apiOpenFolder(Launcher& l) {
  openPath(l.config.installDir);
  return net::noContent();
}

}  // namespace tavu::install
