// The owner's routes: native pickers, release publishing, launcher package upload.
#pragma once

#include "core/context.h"
#include "net/http.h"

namespace tavu::publish {

inline constexpr size_t kPickBodyLimit = 1024;
inline constexpr size_t kPublishBodyLimit = 8192;

// POST /api/pick: shows the native picker and gives {"path": …} (empty when cancelled). Blocks its
// request until the dialog closes.
net::Response apiPick(const net::Request& request);

class Publisher {
 public:
  explicit Publisher(TaskContext context) : c_(context) {}

  // POST /api/publish: starts the publish task unless a task is busy; the state object at once.
  net::Response apiPublish(const net::Request& request);
  // POST /api/publish-launcher: uploads a zip file as the launcher package, its description
  // (launcher.json, stored in the zip) signed with the owner's signing key when there is one;
  // {"ok":true,"size":N,"version":the description's version}.
  net::Response apiPublishLauncher(const net::Request& request);
  // POST /api/rollback {"id": release id (digits), "token"}: publishes that release's files again as a
  // new signed release; {"ok":true,"version":…}. The service's refusal passes on with its status and text.
  net::Response apiRollback(const net::Request& request);
  // POST /api/signing-key: the console's view of the owner's signing key:
  // {"present","publicKey","required","matches"}. Never the private key.
  net::Response apiSigningKey();
  // POST /api/signing-key/create: makes the signing key pair, saves the private key in the data folder
  // and gives {"publicKey": PEM}; 409 "כבר יש מפתח חתימה" when a key is there already.
  net::Response apiCreateSigningKey();

 private:
  TaskContext c_;
};

}  // namespace tavu::publish
