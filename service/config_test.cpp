/*
 * Feeds argument lists and made-up environments to the command-line reader and compares the
 * settings, commands and error texts that come out. A small helper stands in for the process
 * environment, so the tests neither read nor change the real one. Beside the reader, the
 * connection cap is pinned for sample descriptor limits, and the help text is searched for
 * variable names.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <map>

namespace tavu::svc {
namespace {

// The lambda keeps its own copy of the map, so the pointers it hands out stay valid for the whole
// parse. A missing name gives nullptr, as the standard getenv does, which keeps an unset variable
// apart from one set to an empty text.
CommandLine parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return parseCommandLine(args, [env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(Config, OptionsAndEnvironment) {
  // Both spellings, "--listen value" and "--data=value", have to work. The admin list is split at
  // commas, with spaces around entries cut and empty entries dropped: " 1, 2 ,,3" gives 1, 2 and
  // 3.
  auto cl = parse({"--listen", "0.0.0.0:9000", "--data=/srv/tavu", "--admins", " 1, 2 ,,3",
                   "--start-coins", "50"},
                  {{"TAVU_START_COINS", "70"}, {"TAVU_SERVER_KEY", "0123456789abcdef"}});
  // An ASSERT, because checking settings after a refused parse would only add misleading failures.
  ASSERT_EQ(cl.error, "");
  EXPECT_EQ(cl.command, "serve");
  EXPECT_EQ(cl.config.listenHost, "0.0.0.0");
  EXPECT_EQ(cl.config.listenPort, 9000);
  EXPECT_EQ(cl.config.dataDir, "/srv/tavu");
  EXPECT_EQ(cl.config.admins, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(cl.config.startCoins, 50);  // the option wins over its variable
  EXPECT_EQ(cl.config.serverKey, "0123456789abcdef");

  // The required data folder may come from the environment alone. The brackets only keep the IPv6
  // address apart from the port and are not stored with the host.
  auto env = parse({}, {{"TAVU_DATA", "/d"}, {"TAVU_LISTEN", "[::1]:8787"},
                        {"TAVU_DISCORD_CLIENT_ID", "abc"}});
  ASSERT_EQ(env.error, "");
  EXPECT_EQ(env.config.listenHost, "::1");
  EXPECT_EQ(env.config.discordClientId, "abc");

  auto demo = parse({"demo", "--data", "/d", "--release", "/r"});
  EXPECT_EQ(demo.command, "demo");
  EXPECT_EQ(demo.releaseDir, "/r");
}

TEST(Config, OperatorSettings) {
  // Repeating --trusted-proxy adds one address each time, while its variable holds a
  // comma-separated list.
  auto cl = parse({"--data", "/d", "--dev-signin", "--trusted-proxy", "127.0.0.1",
                   "--trusted-proxy=::1", "--max-connections", "500", "--signin-limit", "9",
                   "--write-limit", "99", "--discord-threads", "2", "--signin-budget", "7"},
                  {{"TAVU_TRUSTED_PROXIES", "10.0.0.1"}});
  ASSERT_EQ(cl.error, "");
  EXPECT_TRUE(cl.config.devSignIn);
  // The command line's proxies replace the variable's list.
  EXPECT_EQ(cl.config.trustedProxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(cl.config.maxConnections, 500);
  EXPECT_EQ(cl.config.signinPerMinute, 9);
  EXPECT_EQ(cl.config.writesPerMinute, 99);
  EXPECT_EQ(cl.config.discordThreads, 2);
  EXPECT_EQ(cl.config.signinStartsPerSecond, 7);
  EXPECT_EQ(parse({"--data", "/d"}).config.signinStartsPerSecond, 50);
  // 0 is a valid budget and must stay distinct from an unset one, which gives 50.
  EXPECT_EQ(parse({"--data", "/d"}, {{"TAVU_SIGNIN_BUDGET", "0"}}).config.signinStartsPerSecond, 0);

  auto env = parse({}, {{"TAVU_DATA", "/d"}, {"TAVU_DEV_SIGNIN", "1"},
                        {"TAVU_TRUSTED_PROXIES", "10.0.0.1, 10.0.0.2"}});
  ASSERT_EQ(env.error, "");
  EXPECT_TRUE(env.config.devSignIn);
  EXPECT_EQ(env.config.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_FALSE(parse({"--data", "/d"}).config.devSignIn);
  // The value of the variable decides, not its mere presence.
  EXPECT_FALSE(parse({"--data", "/d"}, {{"TAVU_DEV_SIGNIN", "0"}}).config.devSignIn);

  auto backup = parse({"backup", "--data", "/d", "--to", "/b/copy.db"});
  ASSERT_EQ(backup.error, "");
  EXPECT_EQ(backup.command, "backup");
  EXPECT_EQ(backup.backupTo, "/b/copy.db");
}

TEST(Config, ConnectionCapStaysWellUnderTheDescriptorLimit) {
  struct Case {
    std::uint64_t limit;
    int cap;
  };
  // The values fit (limit - 32) / 2 held between 8 and 10000: 64 gives 16 and 1024 gives 496,
  // while 1048576 meets the upper bound and 10 the lower one.
  const Case cases[] = {{64, 16}, {1024, 496}, {20000, 9984}, {1u << 20, 10000}, {10, 8}};
  for (const auto& c : cases) EXPECT_EQ(connectionCapFor(c.limit), c.cap) << c.limit;
}

TEST(Config, RefusedArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The error texts are compared whole, so a change of wording has to be made here too. Port 99999
  // is refused because a port ends at 65535.
  const Case cases[] = {
      {{}, "--data (or TAVU_DATA) is required"},
      {{"--data", "/d", "--listen", "8787"}, "--listen: expected host:port"},
      {{"--data", "/d", "--listen", "h:99999"}, "--listen: expected host:port"},
      {{"--data", "/d", "--start-coins", "-1"},
       "--start-coins: expected a whole number from 0 to 1000000000"},
      {{"--data", "/d", "--server-key", "short"},
       "--server-key: the key must have at least 16 characters"},
      {{"--data", "/d", "--bogus", "1"}, "unknown option --bogus"},
      {{"--data"}, "--data needs a value"},
      {{"--data", "/d", "stray"}, "unexpected argument stray"},
      {{"demo", "--data", "/d"}, "demo needs --release <folder>"},
      {{"backup", "--data", "/d"}, "backup needs --to <file>"},
      {{"--data", "/d", "--dev-signin=1"}, "--dev-signin takes no value"},
      {{"--data", "/d", "--trusted-proxy", "proxy.local"},
       "--trusted-proxy: expected an IP address, not proxy.local"},
      {{"--data", "/d", "--signin-limit", "0"},
       "--signin-limit: expected a whole number from 1 to 1000000"},
      {{"--data", "/d", "--signin-budget", "-1"},
       "--signin-budget: expected a whole number from 0 to 1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.args).error, c.error);
  // A bad value from the environment is reported under the variable's name, not the option's. The
  // data folder is missing here as well, so the bad value has to be reported ahead of it.
  EXPECT_EQ(parse({}, {{"TAVU_WORKERS", "0"}}).error,
            "TAVU_WORKERS: expected a whole number from 1 to 256");
  EXPECT_EQ(parse({}, {{"TAVU_DEV_SIGNIN", "yes"}}).error, "TAVU_DEV_SIGNIN: expected 1 or 0");
}

TEST(Config, HelpListsEveryVariable) {
  EXPECT_EQ(parse({"--help"}).command, "help");
  std::string help = helpText();
  // A variable is checked only once it is added to this list by hand; a failure prints the missing
  // name.
  for (const char* env : {"TAVU_LISTEN", "TAVU_DATA", "TAVU_DISCORD_CLIENT_ID",
                          "TAVU_DISCORD_CLIENT_SECRET", "TAVU_DISCORD_REDIRECT_URI",
                          "TAVU_DISCORD_AUTHORIZE_URL", "TAVU_DISCORD_TOKEN_URL",
                          "TAVU_DISCORD_USER_URL", "TAVU_ADMINS", "TAVU_START_COINS",
                          "TAVU_TOKEN_DAYS", "TAVU_SERVER_KEY", "TAVU_MAX_BLOB_BYTES",
                          "TAVU_DEV_SIGNIN", "TAVU_MAX_CONNECTIONS", "TAVU_SIGNIN_LIMIT",
                          "TAVU_WRITE_LIMIT", "TAVU_TRUSTED_PROXIES", "TAVU_DISCORD_THREADS"})
    EXPECT_NE(help.find(env), std::string::npos) << env;
}

}  // namespace
}  // namespace tavu::svc
