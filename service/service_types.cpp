#include "service_types.h"

#include <vector>

#include "messages.h"

namespace tavu::svc {

namespace {

// True when a string of `j`, key or value at any depth, holds a zero character ("\u0000"): no text the
// service keeps has one, and the databases differ on it (SQLite stores it, libpq cuts the text there).
bool holdsZero(const nlohmann::json& root) {
  // Walked with a list of its own, not by recursion: a release body may nest millions deep.
  std::vector<const nlohmann::json*> left{&root};
  auto zeroIn = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  while (!left.empty()) {
    const nlohmann::json& j = *left.back();
    left.pop_back();
    if (j.is_string() && zeroIn(j.get_ref<const std::string&>())) return true;
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (zeroIn(it.key())) return true;
        left.push_back(&*it);
      }
    } else if (j.is_array()) {
      for (const auto& value : j) left.push_back(&value);
    }
  }
  return false;
}

}  // namespace

nlohmann::json Call::json() const {
  auto j = nlohmann::json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || holdsZero(j)) throw Refusal{400, msg::kBadRequest};
  return j;
}

HttpResponse jsonReply(const nlohmann::json& body, int status) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse errorReply(int status, const std::string& error) {
  return jsonReply({{"error", error}}, status);
}

}  // namespace tavu::svc
