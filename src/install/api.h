// The installation routes: update check, download, play, uninstall, open folder.
#pragma once

#include "net/http.h"

namespace tavu {
class Launcher;
}

namespace tavu::install {

inline constexpr size_t kPlayBodyLimit = 8192;

net::Response apiCheck(Launcher& launcher, const net::Request& request);
net::Response apiUpdate(Launcher& launcher, const net::Request& request);
net::Response apiPlay(Launcher& launcher, const net::Request& request);
net::Response apiUninstall(Launcher& launcher, const net::Request& request);
net::Response apiOpenFolder(Launcher& launcher);

}  // namespace tavu::install
