/*
 * Copies a Progress record into a JSON object under its field names. It takes no lock, so pass it
 * a copy such as the one Status::snapshot gives.
 */
#include "core/status.h"

namespace tavu {

net::Json progressJSON(const Progress& p) {
  net::Json j = net::Json::object();
  j["state"] = p.state;
  j["done"] = p.done;
  j["total"] = p.total;
  j["file"] = p.file;
  j["speed"] = p.speed;
  j["error"] = p.error;
  j["errorKind"] = p.errorKind;
  j["remoteVersion"] = p.remoteVersion;
  j["needBytes"] = p.needBytes;
  j["needFiles"] = p.needFiles;
  j["fetchBytes"] = p.fetchBytes;
  j["checked"] = p.checked;
  j["note"] = p.note;
  j["offline"] = p.offline;
  j["inFlight"] = p.inFlight;
  return j;
}

}  // namespace tavu
