#include "publish/api.h"

#include "host/launcher.h"

namespace tavu::publish {

// Publishing is being built; until then these routes answer 501.
net::Response apiPick(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }
net::Response apiPublish(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }
net::Response apiPublishLauncher(Launcher&, const net::Request&) { return net::textError(501, "not implemented"); }

}  // namespace tavu::publish
