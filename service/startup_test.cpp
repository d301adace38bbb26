// Start-up of the real executable: which settings it refuses (exit 2, with the reason) and which
// it serves with; the development sign-in is asked for explicitly and stays on loopback.
#include <gtest/gtest.h>

#include "test_support.h"

namespace tavu::svc::test {
namespace {

// Each case is a full run of the executable through runService, which sends SIGTERM as soon as the
// start line appears. Exit code 0 therefore means that the service came up, served and ended in
// order, while 2 means that it gave up before listening.
TEST(Startup, ListenAddressDiscordSettingsAndFlag) {
  // All the cases share this directory, one after another, so a refused run must leave nothing
  // behind that stops the next one from starting.
  TempDir dir;
  const std::vector<std::string> discord = {
      "--discord-client-id", "1234", "--discord-redirect-uri", "https://play.example/auth/callback"};
  const std::string secret = "TAVU_DISCORD_CLIENT_SECRET=s3cret";
  struct Case {
    const char* what;
    std::string listen;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* says;  // in standard error
  };
  // `a` is taken by value, so adding flags for one case leaves `discord` unchanged for the cases
  // after it.
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Port 0 lets the system pick a free port, so the cases never collide with another listener.
  const Case cases[] = {
      {"loopback, no Discord, no flag", "127.0.0.1:0", {}, {}, 2, "no sign-in is configured"},
      {"loopback, no Discord, flag", "127.0.0.1:0", {"--dev-signin"}, {}, 0,
       "warning: development sign-in"},
      {"loopback, no Discord, flag by variable", "127.0.0.1:0", {}, {"TAVU_DEV_SIGNIN=1"}, 0,
       "warning: development sign-in"},
      {"other loopback address, flag", "127.0.0.2:0", {"--dev-signin"}, {}, 0, "warning"},
      {"any address, no Discord, no flag", "0.0.0.0:0", {}, {}, 2, "no sign-in is configured"},
      {"any address, no Discord, flag", "0.0.0.0:0", {"--dev-signin"}, {}, 2,
       "loopback listen address only"},
      {"any address, Discord", "0.0.0.0:0", discord, {secret}, 0, ""},
      {"any address, Discord, flag", "0.0.0.0:0", with(discord, {"--dev-signin"}), {secret}, 2,
       "loopback listen address only"},
      {"loopback, Discord without its secret", "127.0.0.1:0", discord, {}, 2,
       "needs --discord-client-secret"},
      {"loopback, Discord over plain http", "127.0.0.1:0",
       with(discord, {"--discord-token-url", "http://127.0.0.1:9/token"}), {secret}, 2,
       "--discord-token-url must be an https address"},
      {"loopback, Discord over plain http, flag", "127.0.0.1:0",
       with(discord, {"--discord-user-url", "http://127.0.0.1:9/me", "--dev-signin"}), {secret},
       0, "warning: development mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--data", dir.path() + "/data", "--listen", c.listen};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runService(args, {c.env});
    // Checked apart from the exit code, so that a service that prints its start line and then
    // fails is told from one that refused its settings.
    EXPECT_EQ(r.started, c.exitCode == 0) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// Help has to work with no sign-in configured, and a malformed flag has to be reported as such,
// not as a missing sign-in.
TEST(Startup, OtherRunsNeedNoSignIn) {
  TempDir dir;
  RunResult help = runService({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The line break right after the name checks that the help shows the flag without a value.
  EXPECT_NE(help.out.find("--dev-signin\n"), std::string::npos) << help.out;
  RunResult bad = runService({"--data", dir.path(), "--dev-signin=1"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--dev-signin takes no value"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace tavu::svc::test
