// The records every layer of the service shares: a refusal, an account, a call on its way through
// a handler, and JSON replies.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http_types.h"

namespace tavu::svc {

// Thrown by a handler to refuse a request: the reply is `status` with {"error": text}.
// Inside a transaction it also rolls the transaction back.
struct Refusal {
  int status;
  std::string error;
};

struct Account {
  std::int64_t id = 0;
  std::string login;  // "discord:<id>" or "dev:<lowercase name>"
  std::string discordId;
  std::string discordName;
  std::string avatar;
  std::string name;
  std::int64_t coins = 0;
  std::int64_t wins = 0;
  std::int64_t kills = 0;
  bool banned = false;
  bool adminFlag = false;
};

// One request on its way through a handler.
struct Call {
  HttpRequest& req;
  std::optional<Account> account;  // the signed-in caller, on routes that need one
  std::string tokenHash;           // the hash of the caller's token

  // The body as a JSON object; a Refusal 400 when it is not one.
  nlohmann::json json() const;
};

HttpResponse jsonReply(const nlohmann::json& body, int status = 200);
HttpResponse errorReply(int status, const std::string& error);

}  // namespace tavu::svc
