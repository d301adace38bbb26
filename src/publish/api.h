// The owner's routes: native pickers, release publishing, launcher package upload.
#pragma once

#include "net/http.h"

namespace tavu {
class Launcher;
}

namespace tavu::publish {

inline constexpr size_t kPickBodyLimit = 1024;
inline constexpr size_t kPublishBodyLimit = 8192;

net::Response apiPick(Launcher& launcher, const net::Request& request);
net::Response apiPublish(Launcher& launcher, const net::Request& request);
net::Response apiPublishLauncher(Launcher& launcher, const net::Request& request);

}  // namespace tavu::publish
