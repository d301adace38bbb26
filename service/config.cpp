/*
 * Turns environment variables and command-line arguments into a Config and judges whether the
 * service may start with it. One option table drives the work: parseCommandLine runs a row's
 * setter on its variable first and on its arguments afterwards, so the command line wins, and
 * helpText prints the same rows. A setter returns an empty string on success and a message
 * otherwise; parseCommandLine puts the option or variable name before the message and stops at the
 * first one. checkStartup holds the rules that span several options, so it needs the finished
 * Config.
 */
#include "config.h"

#include "common/ecdsa.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <charconv>
#include <set>
#include <sstream>

namespace tavu::svc {

namespace {

using Setter = std::function<std::string(Config&, const std::string&)>;

// One row of the table. `shown` is text for the help and sets nothing: without the option, the
// value in force is the one Config starts with, so the two must be kept in step by hand.
struct Option {
  const char* name;  // without the leading "--"
  const char* env;
  const char* help;
  Setter set;
  const char* shown;  // the default as shown in --help
  // A flag takes no value on the command line (its variable: 1 or 0); a repeatable option adds
  // one value per use, and its variable holds a comma-separated list.
  enum class Kind { Value, Flag, Repeatable } kind = Kind::Value;
};

// The whole text must be the number: "12x", " 12", "+12" and an empty text are refused, as is a
// number too large for 64 bits. On an error `out` keeps its old value.
std::string setInt(std::int64_t* out, const std::string& v, std::int64_t min, std::int64_t max) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < min || n > max)
    return "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  *out = n;
  return {};
}

// Parsed as a signed number, so the largest size is INT64_MAX although the field is unsigned. Zero
// is refused.
std::string setBytes(std::uint64_t* out, const std::string& v) {
  std::int64_t n = 0;
  std::string err = setInt(&n, v, 1, INT64_MAX);
  if (err.empty()) *out = static_cast<std::uint64_t>(n);
  return err;
}

// Blanks around an entry are trimmed and empty entries dropped: " a, ,b" gives "a" and "b".
std::vector<std::string> splitList(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  // The added comma ends the last entry, so it needs no handling after the loop.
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

// The range check comes before the narrowing to int, so `max` must itself fit an int.
std::string setCount(int* out, const std::string& v, std::int64_t min, std::int64_t max) {
  std::int64_t n = 0;
  auto err = setInt(&n, v, min, max);
  if (err.empty()) *out = static_cast<int>(n);
  return err;
}

// Takes numeric addresses only: a host name, a port or brackets around an IPv6 address make it
// false.
bool isIpAddress(const std::string& v) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, v.c_str(), &v4) == 1 || inet_pton(AF_INET6, v.c_str(), &v6) == 1;
}

// The scheme alone is 8 characters, so at least one more must follow. The comparison is
// case-sensitive.
bool isHttps(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

const std::vector<Option>& options() {
  // Built on first use and kept for the whole run. Row order is the order in which variables are
  // applied and in which the help lists the options.
  static const std::vector<Option> table = {
      {"listen", "TAVU_LISTEN", "address and port to listen on",
       [](Config& c, const std::string& v) -> std::string {
         if (!parseListen(v, &c.listenHost, &c.listenPort)) return "expected host:port";
         return {};
       },
       "127.0.0.1:8787"},
      {"data", "TAVU_DATA", "data folder (database, blobs, launcher package); required",
       [](Config& c, const std::string& v) { return setText(&c.dataDir, v); }, ""},
      {"database", "TAVU_DATABASE",
       "PostgreSQL address (postgresql://user@host:port/db) shared by several instances;\n"
       "      empty: SQLite in the data folder",
       [](Config& c, const std::string& v) -> std::string {
         // Only the scheme is checked here. An empty value is accepted, so --database= on the
         // command line cancels an address set by the variable.
         if (!v.empty() && v.rfind("postgresql://", 0) != 0 && v.rfind("postgres://", 0) != 0)
           return "expected a postgresql:// address";
         c.database = v;
         return {};
       },
       ""},
      {"blob-base", "TAVU_BLOB_BASE",
       "https address of a cache or CDN serving the blob folder: blob GETs redirect there",
       [](Config& c, const std::string& v) -> std::string {
         std::string base = v;
         while (!base.empty() && base.back() == '/') base.pop_back();
         if (base.find_first_of("?# ") != std::string::npos)
           return "expected an address without query or fragment";
         c.blobBase = base;
         return {};
       },
       ""},
      {"dev-signin", "TAVU_DEV_SIGNIN",
       "development mode: loopback only; without a Discord client id, sign-in by user name alone;\n"
       "      the Discord endpoints may be plain http (flag; variable 1 or 0)",
       [](Config& c, const std::string& v) -> std::string {
         // The command line passes "1" for this flag; "0" can come only from the variable.
         if (v != "0" && v != "1") return "expected 1 or 0";
         c.devSignIn = v == "1";
         return {};
       },
       "off", Option::Kind::Flag},
      {"discord-client-id", "TAVU_DISCORD_CLIENT_ID",
       "Discord application id; needed unless --dev-signin is given",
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
         // Assigns the whole list, so a later --admins replaces the earlier one instead of adding
         // to it.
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
         // An empty key passes, as it means that the game servers' API is closed; otherwise 15
         // characters are refused and 16 accepted.
         if (!v.empty() && v.size() < 16) return "the key must have at least 16 characters";
         c.serverKey = v;
         return {};
       },
       ""},
      {"release-public-key", "TAVU_RELEASE_PUBLIC_KEY",
       "PEM file of the owner's release key (ECDSA P-256); set, every release must carry a valid "
       "signature of its manifest",
       [](Config& c, const std::string& v) -> std::string {
         // An empty value drops a key set earlier, so --release-public-key= cancels the variable.
         if (v.empty()) {
           c.releasePublicKey.clear();
           return {};
         }
         std::ifstream in(v, std::ios::binary);
         std::ostringstream text;
         text << in.rdbuf();
         // A file that cannot be opened leaves `in` failed. An empty file marks only `text` as
         // failed, so it passes this test and goes on to the key check.
         if (!in) return "cannot read " + v;
         if (!ecdsa::isPublicKey(text.str())) return v + " holds no ECDSA P-256 public key in PEM form";
         // The Config keeps the key's text, not the path, so a later change to the file has no
         // effect until the options are parsed again.
         c.releasePublicKey = text.str();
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
         // This is an ordinary option with a value, not a flag: it is written --access-log 0,
         // while a bare --dev-signin is complete.
         if (v != "0" && v != "1") return "expected 1 or 0";
         c.accessLog = v == "1";
         return {};
       },
       "1"},
      {"max-connections", "TAVU_MAX_CONNECTIONS",
       "open connections at most (idle ones are closed first when full); 0: from the descriptor\n"
       "      limit, which the service raises to its hard limit at start",
       [](Config& c, const std::string& v) { return setCount(&c.maxConnections, v, 0, 1000000); },
       "0"},
      {"signin-limit", "TAVU_SIGNIN_LIMIT",
       "sign-in requests per client address and minute (then 429 with Retry-After)",
       [](Config& c, const std::string& v) { return setCount(&c.signinPerMinute, v, 1, 1000000); },
       "30"},
      {"signin-budget", "TAVU_SIGNIN_BUDGET",
       "sign-in starts per second this instance accepts from all addresses together (then 503\n"
       "      with Retry-After); 0: no budget",
       [](Config& c, const std::string& v) {
         return setCount(&c.signinStartsPerSecond, v, 0, 1000000);
       },
       "50"},
      {"write-limit", "TAVU_WRITE_LIMIT",
       "POST and PUT requests per client address and minute, admins and game servers excepted",
       [](Config& c, const std::string& v) { return setCount(&c.writesPerMinute, v, 1, 1000000); },
       "300"},
      {"trusted-proxy", "TAVU_TRUSTED_PROXIES",
       "address of a reverse proxy whose X-Forwarded-For names the client; repeatable\n"
       "      (variable: comma-separated)",
       [](Config& c, const std::string& v) -> std::string {
         // Appends, unlike the setter of `admins`, so that each use adds a proxy. That is why
         // parseCommandLine has to empty the list before the first use on the command line.
         for (const auto& a : splitList(v)) {
           if (!isIpAddress(a)) return "expected an IP address, not " + a;
           c.trustedProxies.push_back(a);
         }
         return {};
       },
       "", Option::Kind::Repeatable},
      {"discord-threads", "TAVU_DISCORD_THREADS",
       "threads for the calls to Discord (sign-ins beyond them wait their turn)",
       [](Config& c, const std::string& v) { return setCount(&c.discordThreads, v, 1, 64); },
       "4"},
  };
  return table;
}

}  // namespace

bool isLoopbackAddress(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Checks that need more than one option. A code of 2 refuses the start with the given text, 0 with
// a text lets it go on with a warning, and a plain success returns a default StartupCheck. Order
// matters: the development address is checked first, and later branches rely on it.
StartupCheck checkStartup(const Config& c) {
  auto refuse = [](std::string text) { return StartupCheck{2, std::move(text)}; };
  if (c.devSignIn && !isLoopbackAddress(c.listenHost))
    return refuse("--dev-signin is allowed on a loopback listen address only, not " +
                  c.listenHost);
  if (!c.blobBase.empty() && !isHttps(c.blobBase)) {
    // Blob GETs are redirected there, and a launcher never follows a redirect from https to
    // http: only development mode, which listens on loopback over http, may use an http cache
    // on a loopback host.
    std::string host;
    if (c.blobBase.rfind("http://", 0) == 0) {
      host = c.blobBase.substr(7, c.blobBase.find_first_of("/", 7) - 7);
      // An IPv6 host has colons of its own, so it is taken from between the brackets: "[::1]:9000"
      // gives "::1".
      if (!host.empty() && host.front() == '[') host = host.substr(1, host.find(']') - 1);
      else host = host.substr(0, host.rfind(':'));
    }
    // `host` is still empty for any scheme other than http, which is neither loopback nor
    // "localhost", so such an address is refused in development mode too. "localhost" is named
    // apart because isLoopbackAddress takes numeric addresses only.
    if (!c.devSignIn || !(isLoopbackAddress(host) || host == "localhost"))
      return refuse("--blob-base must be an https address");
  }
  if (c.discordClientId.empty()) {
    if (!c.devSignIn)
      return refuse(
          "no sign-in is configured: set --discord-client-id, --discord-client-secret and "
          "--discord-redirect-uri (or their TAVU_DISCORD_* variables), or pass --dev-signin "
          "for the development sign-in on a loopback address");
    // Without a client id, development mode ends here, so the other Discord settings are not
    // looked at.
    return {0, "warning: development sign-in: anyone who reaches this service signs in with a "
               "name alone (admins by name too); never expose it"};
  }
  // Once a client id is set, both are required, in development mode as well.
  if (c.discordClientSecret.empty() || c.discordRedirectUri.empty())
    return refuse("Discord sign-in needs --discord-client-secret and --discord-redirect-uri too");
  if (!c.devSignIn) {
    // The pairs hold references into `c`, so no address is copied, and the name beside each one
    // lets the message say which option to change.
    for (const auto& [name, url] :
         {std::pair<const char*, const std::string&>{"--discord-authorize-url", c.discordAuthorizeUrl},
          {"--discord-token-url", c.discordTokenUrl},
          {"--discord-user-url", c.discordUserUrl}})
      if (!isHttps(url)) return refuse(std::string(name) + " must be an https address");
    return {};
  }
  return {0, "warning: development mode: the Discord endpoints may be plain http"};
}

// Reserves 32 descriptors and allows half of the rest as connections: a limit of 1024 gives (1024
// - 32) / 2 = 496. A limit of 48 or less gives 8, which also keeps the unsigned subtraction from
// wrapping below zero.
int connectionCapFor(std::uint64_t descriptorLimit) {
  constexpr std::uint64_t kReserved = 32;
  std::uint64_t cap = descriptorLimit > kReserved + 16 ? (descriptorLimit - kReserved) / 2 : 8;
  // Clamped before the cast, so even an unlimited descriptor count, a huge number, ends at 10000
  // and fits an int.
  return static_cast<int>(std::clamp<std::uint64_t>(cap, 8, 10000));
}

// Splits "host:port" or "[IPv6]:port". `host` and `port` are written only on success, so a refused
// text leaves the earlier setting in place. The host is not checked beyond being non-empty.
bool parseListen(const std::string& text, std::string* host, std::uint16_t* port) {
  std::string h;
  std::string p;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    // A colon must follow the bracket directly: "[::1]:80" gives "::1" and "80", while "[::1]" and
    // "[::1]80" are refused.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    // The last colon separates the port, so colons further left stay part of the host.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  if (h.empty() || p.empty()) return false;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  // The range is tested before narrowing to 16 bits, where 65536 would turn into 0. Port 0 itself
  // is accepted, and a minus sign fails because the target is unsigned.
  if (ec != std::errc() || end != p.data() + p.size() || n > 65535) return false;
  *host = h;
  *port = static_cast<std::uint16_t>(n);
  return true;
}

// Works in a fixed order: command word, variables, arguments, then the required settings. The
// first error ends the parse, so the Config is complete only when `error` is empty. Variables are
// read through the given function, so a caller can supply its own set.
CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const std::function<const char*(const char*)>& getenv) {
  CommandLine out;
  out.command = "serve";
  std::size_t i = 0;
  // The command is recognised in first place only; the same word later is an unexpected argument.
  // Without one the command is "serve".
  if (!args.empty() && (args[0] == "serve" || args[0] == "demo" || args[0] == "backup")) {
    out.command = args[0];
    i = 1;
  }

  for (const auto& o : options()) {
    const char* v = getenv(o.env);
    // An empty variable counts as unset and never reaches the setter. To empty a setting, the
    // command line has to do it, as in --database=.
    if (v == nullptr || *v == '\0') continue;
    std::string err = o.set(out.config, v);
    if (!err.empty()) {
      out.error = std::string(o.env) + ": " + err;
      return out;
    }
  }

  std::set<std::string> seenRepeatable;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Acts when its turn comes: a bad variable or an earlier bad argument is reported instead. It
    // returns before the check for a data folder, so help needs no other option.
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
    // Takes the value after "=" if there was one, even an empty one, and otherwise the next
    // argument, moving `i` past it. That argument is taken as it is, even if it starts with "--".
    auto needValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    // These two belong to one command each and are not in the table. Under another command the
    // test fails and the lookup below reports them as unknown.
    if ((name == "release" && out.command == "demo") || (name == "to" && out.command == "backup")) {
      if (!needValue()) {
        out.error = "--" + name + " needs a value";
        return out;
      }
      (name == "to" ? out.backupTo : out.releaseDir) = value;
      continue;
    }
    const Option* found = nullptr;
    for (const auto& o : options())
      if (name == o.name) found = &o;
    if (found == nullptr) {
      out.error = "unknown option --" + name;
      return out;
    }
    if (found->kind == Option::Kind::Flag) {
      // Any "=" is refused for a flag, so --dev-signin=0 is an error, not a way to switch it off.
      if (inlineValue) {
        out.error = "--" + name + " takes no value";
        return out;
      }
      value = "1";
    } else if (!needValue()) {
      out.error = "--" + name + " needs a value";
      return out;
    }
    if (found->kind == Option::Kind::Repeatable && !seenRepeatable.count(found->name)) {
      // The command line's uses replace the variable's list.
      seenRepeatable.insert(found->name);
      // This names the one list that a repeatable option fills today. A second repeatable option
      // would need its own list cleared here; as it stands, its first use would empty the proxies.
      // With "a,b" in the variable and uses of c and d, the result is c and d.
      out.config.trustedProxies.clear();
    }
    std::string err = found->set(out.config, value);
    if (!err.empty()) {
      out.error = "--" + name + ": " + err;
      return out;
    }
  }

  // Checked last, since either source may supply the folder. The chain reports a single error, the
  // data folder first.
  if (out.config.dataDir.empty()) out.error = "--data (or TAVU_DATA) is required";
  else if (out.command == "demo" && out.releaseDir.empty())
    out.error = "demo needs --release <folder>";
  else if (out.command == "backup" && out.backupTo.empty())
    out.error = "backup needs --to <file>";
  return out;
}

std::string helpText() {
  std::ostringstream s;
  s << "Usage:\n"
       "  tavu-service [serve] --data <folder> [options]   run the game service\n"
       "  tavu-service demo --data <folder> --release <folder>\n"
       "      publish the release folder as the current release (when none is published yet),\n"
       "      add a welcome news entry and the admin account \"admin\", then exit\n"
       "  tavu-service backup --data <folder> --to <file>\n"
       "      copy the database consistently (also while the service runs) to <file>\n\n"
       "Options (each also read from its environment variable; the option wins):\n";
  for (const auto& o : options()) {
    // The six blanks after the line break match those inside the multi-line help texts, so
    // continuation lines align.
    s << "  --" << o.name << (o.kind == Option::Kind::Flag ? "" : " <value>") << "\n      "
      << o.help << "\n      env " << o.env;
    // An empty `shown` means that there is no default to print.
    if (*o.shown) s << ", default " << o.shown;
    s << "\n";
  }
  s << "  --help\n      this text\n";
  return s.str();
}

}  // namespace tavu::svc
