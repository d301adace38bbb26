// Settings of the game service: each one a command-line option and an environment variable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavu::svc {

struct Config {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 8787;
  std::string dataDir;

  // Discord sign-in. Without a client id the service offers the development sign-in instead.
  std::string discordClientId;
  std::string discordClientSecret;
  std::string discordRedirectUri;  // e.g. https://play.example/auth/callback
  std::string discordAuthorizeUrl = "https://discord.com/oauth2/authorize";
  std::string discordTokenUrl = "https://discord.com/api/oauth2/token";
  std::string discordUserUrl = "https://discord.com/api/users/@me";
  std::string discordAvatarBase = "https://cdn.discordapp.com/avatars";

  // Admins: Discord ids (Discord sign-in) or user names (development sign-in).
  std::vector<std::string> admins;

  std::int64_t startCoins = 2000;
  std::int64_t tokenDays = 30;
  std::string serverKey;  // shared key of the game servers; empty: their API is closed
  std::int64_t winCoins = 100;
  std::int64_t killCoins = 10;

  std::uint64_t maxBlobBytes = 16ull << 30;
  std::uint64_t maxLauncherBytes = 1ull << 30;
  int workerThreads = 8;
  bool accessLog = true;

  // Seconds since the epoch. Tests replace it to move time without waiting.
  std::function<std::int64_t()> clock;
};

// The result of reading the command line and the environment.
struct CommandLine {
  std::string command;  // "serve" (default), "demo" or "help"
  Config config;
  std::string releaseDir;  // demo only
  std::string error;       // not empty: the arguments were refused
};

// Reads `args` (without the program name) over the environment read by `getenv`: an option given
// on the command line wins over its environment variable.
CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const std::function<const char*(const char*)>& getenv);

// The --help text: every option with its environment variable and default.
std::string helpText();

// Splits "host:port" (IPv6 hosts in brackets). False when it is not of that form.
bool parseListen(const std::string& text, std::string* host, std::uint16_t* port);

}  // namespace tavu::svc
