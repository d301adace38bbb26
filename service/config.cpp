#include "config.h"

#include <charconv>
#include <sstream>

namespace tavu::svc {

namespace {

using Setter = std::function<std::string(Config&, const std::string&)>;

struct Option {
  const char* name;  // without the leading "--"
  const char* env;
  const char* help;
  Setter set;
  const char* shown;  // the default as shown in --help
};

std::string setInt(std::int64_t* out, const std::string& v, std::int64_t min, std::int64_t max) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < min || n > max)
    return "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  *out = n;
  return {};
}

std::string setBytes(std::uint64_t* out, const std::string& v) {
  std::int64_t n = 0;
  std::string err = setInt(&n, v, 1, INT64_MAX);
  if (err.empty()) *out = static_cast<std::uint64_t>(n);
  return err;
}

std::vector<std::string> splitList(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v + ",") {
    if (c == ',') {
      auto b = cur.find_first_not_of(" \t");
      auto e = cur.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

std::string setText(std::string* out, const std::string& v) {
  *out = v;
  return {};
}

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"listen", "TAVU_LISTEN", "address and port to listen on",
       [](Config& c, const std::string& v) -> std::string {
         if (!parseListen(v, &c.listenHost, &c.listenPort)) return "expected host:port";
         return {};
       },
       "127.0.0.1:8787"},
      {"data", "TAVU_DATA", "data folder (database, blobs, launcher package); required",
       [](Config& c, const std::string& v) { return setText(&c.dataDir, v); }, ""},
      {"discord-client-id", "TAVU_DISCORD_CLIENT_ID",
       "Discord application id; without it the development sign-in is offered (loopback only)",
       [](Config& c, const std::string& v) { return setText(&c.discordClientId, v); }, ""},
      {"discord-client-secret", "TAVU_DISCORD_CLIENT_SECRET",
       "Discord application secret (prefer the environment variable: options show in ps)",
       [](Config& c, const std::string& v) { return setText(&c.discordClientSecret, v); }, ""},
      {"discord-redirect-uri", "TAVU_DISCORD_REDIRECT_URI",
       "this service's public /auth/callback address, as registered with Discord",
       [](Config& c, const std::string& v) { return setText(&c.discordRedirectUri, v); }, ""},
      {"discord-authorize-url", "TAVU_DISCORD_AUTHORIZE_URL", "Discord authorization page",
       [](Config& c, const std::string& v) { return setText(&c.discordAuthorizeUrl, v); },
       "https://discord.com/oauth2/authorize"},
      {"discord-token-url", "TAVU_DISCORD_TOKEN_URL", "Discord token endpoint",
       [](Config& c, const std::string& v) { return setText(&c.discordTokenUrl, v); },
       "https://discord.com/api/oauth2/token"},
      {"discord-user-url", "TAVU_DISCORD_USER_URL", "Discord current-user endpoint",
       [](Config& c, const std::string& v) { return setText(&c.discordUserUrl, v); },
       "https://discord.com/api/users/@me"},
      {"discord-avatar-base", "TAVU_DISCORD_AVATAR_BASE", "base address of Discord avatars",
       [](Config& c, const std::string& v) { return setText(&c.discordAvatarBase, v); },
       "https://cdn.discordapp.com/avatars"},
      {"admins", "TAVU_ADMINS",
       "comma-separated admin Discord ids (development sign-in: user names)",
       [](Config& c, const std::string& v) -> std::string {
         c.admins = splitList(v);
         return {};
       },
       ""},
      {"start-coins", "TAVU_START_COINS", "coins of a new account",
       [](Config& c, const std::string& v) { return setInt(&c.startCoins, v, 0, 1000000000); },
       "2000"},
      {"token-days", "TAVU_TOKEN_DAYS", "days a sign-in token stays valid",
       [](Config& c, const std::string& v) { return setInt(&c.tokenDays, v, 1, 3650); }, "30"},
      {"server-key", "TAVU_SERVER_KEY",
       "shared key of the game servers (at least 16 characters); empty closes their API",
       [](Config& c, const std::string& v) -> std::string {
         if (!v.empty() && v.size() < 16) return "the key must have at least 16 characters";
         c.serverKey = v;
         return {};
       },
       ""},
      {"win-coins", "TAVU_WIN_COINS", "coins paid to a match winner",
       [](Config& c, const std::string& v) { return setInt(&c.winCoins, v, 0, 1000000); }, "100"},
      {"kill-coins", "TAVU_KILL_COINS", "coins paid per kill",
       [](Config& c, const std::string& v) { return setInt(&c.killCoins, v, 0, 1000000); }, "10"},
      {"max-blob-bytes", "TAVU_MAX_BLOB_BYTES", "largest accepted release file",
       [](Config& c, const std::string& v) { return setBytes(&c.maxBlobBytes, v); },
       "17179869184"},
      {"max-launcher-bytes", "TAVU_MAX_LAUNCHER_BYTES", "largest accepted launcher package",
       [](Config& c, const std::string& v) { return setBytes(&c.maxLauncherBytes, v); },
       "1073741824"},
      {"workers", "TAVU_WORKERS", "request worker threads",
       [](Config& c, const std::string& v) -> std::string {
         std::int64_t n = 0;
         auto err = setInt(&n, v, 1, 256);
         if (err.empty()) c.workerThreads = static_cast<int>(n);
         return err;
       },
       "8"},
      {"access-log", "TAVU_ACCESS_LOG", "one line per request on stderr: 1 or 0",
       [](Config& c, const std::string& v) -> std::string {
         if (v != "0" && v != "1") return "expected 1 or 0";
         c.accessLog = v == "1";
         return {};
       },
       "1"},
  };
  return table;
}

}  // namespace

bool parseListen(const std::string& text, std::string* host, std::uint16_t* port) {
  std::string h;
  std::string p;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  if (h.empty() || p.empty()) return false;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (ec != std::errc() || end != p.data() + p.size() || n > 65535) return false;
  *host = h;
  *port = static_cast<std::uint16_t>(n);
  return true;
}

CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const std::function<const char*(const char*)>& getenv) {
  CommandLine out;
  out.command = "serve";
  std::size_t i = 0;
  if (!args.empty() && (args[0] == "serve" || args[0] == "demo")) {
    out.command = args[0];
    i = 1;
  }

  for (const auto& o : options()) {
    const char* v = getenv(o.env);
    if (v == nullptr || *v == '\0') continue;
    std::string err = o.set(out.config, v);
    if (!err.empty()) {
      out.error = std::string(o.env) + ": " + err;
      return out;
    }
  }

  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.command = "help";
      return out;
    }
    if (a.rfind("--", 0) != 0) {
      out.error = "unexpected argument " + a;
      return out;
    }
    std::string name = a.substr(2);
    std::string value;
    bool inlineValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    auto needValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "release" && out.command == "demo") {
      if (!needValue()) {
        out.error = "--release needs a value";
        return out;
      }
      out.releaseDir = value;
      continue;
    }
    const Option* found = nullptr;
    for (const auto& o : options())
      if (name == o.name) found = &o;
    if (found == nullptr) {
      out.error = "unknown option --" + name;
      return out;
    }
    if (!needValue()) {
      out.error = "--" + name + " needs a value";
      return out;
    }
    std::string err = found->set(out.config, value);
    if (!err.empty()) {
      out.error = "--" + name + ": " + err;
      return out;
    }
  }

  if (out.config.dataDir.empty()) out.error = "--data (or TAVU_DATA) is required";
  else if (out.command == "demo" && out.releaseDir.empty())
    out.error = "demo needs --release <folder>";
  return out;
}

std::string helpText() {
  std::ostringstream s;
  s << "Usage:\n"
       "  tavu-service [serve] --data <folder> [options]   run the game service\n"
       "  tavu-service demo --data <folder> --release <folder>\n"
       "      publish the release folder as the current release (when none is published yet),\n"
       "      add a welcome news entry and the admin account \"admin\", then exit\n\n"
       "Options (each also read from its environment variable; the option wins):\n";
  for (const auto& o : options()) {
    s << "  --" << o.name << " <value>\n      " << o.help << "\n      env " << o.env;
    if (*o.shown) s << ", default " << o.shown;
    s << "\n";
  }
  s << "  --help\n      this text\n";
  return s.str();
}

}  // namespace tavu::svc
