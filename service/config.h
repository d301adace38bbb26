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

  // Where the accounts live: empty for SQLite in the data folder, or a PostgreSQL address
  // ("postgresql://user@host:port/db") that several instances may share.
  std::string database;
  // A cache or CDN in front of the blob folder: blob GETs answer 302 to <blobBase>/<ab>/<sha256>.
  // An https address (http only in development mode, to a loopback host), no trailing "/".
  std::string blobBase;

  // Development mode (--dev-signin): loopback listen addresses only; without a Discord client id
  // the sign-in asks for a user name alone; the Discord endpoints may be plain http (a local
  // stand-in). Without it the service needs the Discord settings and https endpoints.
  bool devSignIn = false;

  // Discord sign-in.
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
  // The owner's release key (PEM text read from --release-public-key): set, a release is accepted only
  // with a valid signature of its manifest.
  std::string releasePublicKey;
  std::int64_t winCoins = 100;
  std::int64_t killCoins = 10;

  std::uint64_t maxBlobBytes = 16ull << 30;
  std::uint64_t maxLauncherBytes = 1ull << 30;
  int workerThreads = 8;
  bool accessLog = true;

  // Open connections at most; 0: chosen at start from the descriptor limit (see
  // connectionCapFor). When full, idle connections are closed first.
  int maxConnections = 0;
  // Requests per client address and minute: the sign-in routes, and writes (POST and PUT of
  // players and of unauthenticated callers; admins and game servers are not counted).
  int signinPerMinute = 30;
  // Sign-in starts per second one instance accepts from all addresses together (0: no budget):
  // a flood spread over many addresses gets 503 beyond it while reads keep answering.
  int signinStartsPerSecond = 50;
  int writesPerMinute = 300;
  // Direct peers whose X-Forwarded-For names the client (a reverse proxy on this host, say).
  std::vector<std::string> trustedProxies;
  // Outgoing Discord calls run on their own threads, never on the request workers.
  int discordThreads = 4;

  // Seconds since the epoch. Tests replace it to move time without waiting.
  std::function<std::int64_t()> clock;
};

// The result of reading the command line and the environment.
struct CommandLine {
  std::string command;  // "serve" (default), "demo", "backup" or "help"
  Config config;
  std::string releaseDir;  // demo only
  std::string backupTo;    // backup only
  std::string error;       // not empty: the arguments were refused
};

// Reads `args` (without the program name) over the environment read by `getenv`: an option given
// on the command line wins over its environment variable.
CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const std::function<const char*(const char*)>& getenv);

// The --help text: every option with its environment variable and default.
std::string helpText();

// Whether the service may start with these settings: exit code 0 (with an optional warning in
// `message`) or 2 with the reason in `message`.
struct StartupCheck {
  int exitCode = 0;
  std::string message;
};
StartupCheck checkStartup(const Config& config);

// True for 127.0.0.0/8 and ::1.
bool isLoopbackAddress(const std::string& host);

// The connection cap for a descriptor limit: each connection may hold a socket and a file, and
// the process keeps some descriptors of its own (database, listener, log).
int connectionCapFor(std::uint64_t descriptorLimit);

// Splits "host:port" (IPv6 hosts in brackets). False when it is not of that form.
bool parseListen(const std::string& text, std::string* host, std::uint16_t* port);

}  // namespace tavu::svc
