// The service's outgoing calls to Discord (or, in tests, to a fake provider): the
// authorization-code exchange and the current-user read.
#pragma once

#include <string>

#include "config.h"

namespace tavu::svc {

struct DiscordUser {
  std::string id;
  std::string username;
  std::string globalName;
  std::string avatar;  // the avatar's hash, may be empty
};

// Exchanges `code` for an access token at the token endpoint, then reads the user with it.
// Blocks for at most about 30 seconds (so never on a request worker). Speaks https only, plain
// http too in development mode. False with `error` (English, for the log) on any failure.
bool discordUserForCode(const Config& config, const std::string& code, DiscordUser* user,
                        std::string* error);

}  // namespace tavu::svc
