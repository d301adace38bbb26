// The install folder of the player's choice: which choices are refused, the move of an installation
// (a rename on one volume, a checked copy across volumes), a move cut short by a killed launcher, and the
// one-task rule.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "core/state.h"
#include "core/manifest.h"
#include "core/texts.h"
#include "install/move.h"
#include "platform/instance_lock.h"
#include "testing/support.h"
#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;
using install::kGameFolderName;

// A small installation: a local manifest naming three files, one in a subfolder, besides the game's
// config.json (named by no manifest).
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"Game.exe", "game program"}, {"web/index.html", "<p>hi</p>"}, {"data/levels/one.bin", std::string(3000, 'x')}};

void installGame(const fs::path& dir) {
  Manifest m;
  m.version = "1.0";
  for (const auto& [path, content] : kFiles) {
    writeText(dir / fs::path(path), content);
    m.files.push_back(FileEntry{path, int64_t(content.size()), sha256Hex(content)});
    m.total += int64_t(content.size());
  }
  writeText(dir / "config.json", "{}");
  writeText(dir / kLocalManifestName, manifestJSON(m));
}

// The installation is whole in `dir`.
void expectGame(const fs::path& dir) {
  for (const auto& [path, content] : kFiles) EXPECT_EQ(readText(dir / fs::path(path)), content) << dir / path;
  EXPECT_TRUE(localManifest(dir).has_value()) << dir;
  EXPECT_EQ(readText(dir / "config.json"), "{}");
}

std::string stateField(uint16_t port, const std::string& key) {
  const std::string body = get(port, "/api/state").body;
  const auto at = body.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 3;
  const auto end = body.find_first_of(",}", start);
  return body.substr(start, end - start);
}

Progress waitMove(Status& status) {
  return testing::waitForTask(status);
}

// A choice the launcher refuses, and why. `chosen` is relative to the test's root ("" for the root
// itself); `prepare` lays out the disk first.
struct RefusalCase {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& data, const fs::path& current)> prepare;
  std::function<std::string(const fs::path& root, const fs::path& data, const fs::path& current)> chosen;
  std::string_view refusal;  // empty: accepted
  bool adopt = false;
};

TEST(InstallFolder, ChoicesAreJudgedBeforeAnythingMoves) {
  const std::vector<RefusalCase> cases = {
      {"a folder that does not exist", {}, [](auto& r, auto&, auto&) { return (r / "nowhere").string(); },
       texts::kFolderNotFound},
      {"a relative path", {}, [](auto&, auto&, auto&) { return std::string("games"); }, texts::kFolderNotFound},
      {"the data folder", {}, [](auto&, auto& d, auto&) { return d.string(); }, texts::kFolderReserved},
      {"a folder inside the data folder",
       [](auto&, auto& d, auto&) { fs::create_directories(d / "launcher-window"); },
       [](auto&, auto& d, auto&) { return (d / "launcher-window").string(); }, texts::kFolderReserved},
      {"the current install folder itself, in the data folder", {},
       [](auto&, auto&, auto& c) { return c.string(); }, texts::kFolderReserved},
      {"a foreign TAVU Game holding a player's file",
       [](auto& r, auto&, auto&) { writeText(r / "games" / kGameFolderName / "save.txt", "mine"); },
       [](auto& r, auto&, auto&) { return (r / "games").string(); }, texts::kFolderNotEmpty},
      {"a TAVU Game that is a link",
       [](auto& r, auto&, auto&) {
         fs::create_directories(r / "games");
         fs::create_directories(r / "elsewhere");
         fs::create_directory_symlink(r / "elsewhere", r / "games" / kGameFolderName);
       },
       [](auto& r, auto&, auto&) { return (r / "games").string(); }, texts::kFolderNotEmpty},
      {"another installation while this one holds one",
       [](auto& r, auto&, auto& c) {
         installGame(c);
         installGame(r / "games" / kGameFolderName);
       },
       [](auto& r, auto&, auto&) { return (r / "games").string(); }, texts::kFolderInstalled},
      {"a folder of the player's with files in it",
       [](auto& r, auto&, auto&) { writeText(r / "games" / "notes.txt", "mine"); },
       [](auto& r, auto&, auto&) { return (r / "games").string(); }, ""},
      {"an empty TAVU Game", [](auto& r, auto&, auto&) { fs::create_directories(r / "games" / kGameFolderName); },
       [](auto& r, auto&, auto&) { return (r / "games").string(); }, ""},
      {"another installation while this folder holds none",
       [](auto& r, auto&, auto&) { installGame(r / "games" / kGameFolderName); },
       [](auto& r, auto&, auto&) { return (r / "games").string(); }, "", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir root;
    const fs::path data = root.path() / "TAVU";
    const fs::path current = data / "game";
    fs::create_directories(current);
    if (tc.prepare) tc.prepare(root.path(), data, current);
    install::Target t = install::planTarget(data, current, tc.chosen(root.path(), data, current));
    EXPECT_EQ(t.refusal, std::string(tc.refusal));
    EXPECT_EQ(t.adopt, tc.adopt);
    if (tc.refusal.empty()) {
      EXPECT_EQ(t.dir.filename(), kGameFolderName);
    }
  }

  // A folder around the current one: the game's folder would hold the current install.
  TempDir root;
  const fs::path data = root.path() / "TAVU";
  const fs::path current = root.path() / "p" / kGameFolderName / "inner";
  fs::create_directories(current);
  EXPECT_EQ(install::planTarget(data, current, (root.path() / "p").string()).refusal, texts::kFolderNested);
  // The folder it is in already, and that folder itself (the game's folder would be inside it).
  const fs::path placed = root.path() / "q" / kGameFolderName;
  fs::create_directories(placed);
  EXPECT_EQ(install::planTarget(data, placed, (root.path() / "q").string()).refusal, texts::kFolderSame);
  EXPECT_EQ(install::planTarget(data, placed, placed.string()).refusal, texts::kFolderNested);
}

// One volume: the folder is renamed into "<chosen>/TAVU Game"; the player's own files in the chosen folder
// stay; the launcher records and locks the new folder, and a new start uses it.
TEST(InstallFolder, MovesOnOneVolumeIntoAFolderOfItsOwn) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy across volumes" : "rename");
    Host h;
    Launcher& l = h.launcher();
    const fs::path old = l.config.installDir;
    installGame(old);
    std::string error;
    ASSERT_EQ(l.installer.lockFolder(error), platform::InstanceLock::Result::taken) << error;
    l.installer.moveOptions.forceCopy = copy;
    const fs::path chosen = h.dir().path() / "Games";
    writeText(chosen / "notes.txt", "the player's");

    Reply r = postJSON(h.port(), "/api/install-folder", "{\"path\":\"" + chosen.string() + "\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    Progress end = waitMove(l.status);
    EXPECT_EQ(end.state, state::kIdle) << end.error;
    const fs::path now = chosen / kGameFolderName;
    EXPECT_EQ(fs::path(l.config.installDir), now);
    expectGame(now);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(readText(chosen / "notes.txt"), "the player's");
    EXPECT_EQ(stateField(h.port(), "installDir"), "\"" + now.string() + "\"");
    EXPECT_EQ(stateField(h.port(), "installed"), "true");
    EXPECT_EQ(install::recordedInstallDir(l.config.dataDir), now);
    EXPECT_FALSE(fs::exists(l.config.dataDir / install::kMoveJournalFile));
    // The new folder is locked by this launcher.
    platform::InstanceLock other;
    EXPECT_EQ(other.take(now / install::kFolderLockFile, error), platform::InstanceLock::Result::heldElsewhere);
    // A start settles on the recorded folder.
    std::string note;
    EXPECT_EQ(install::settleMove(l.config.dataDir, note), now);
    EXPECT_EQ(note, "");
  }
}

// Nothing installed yet: the folder changes at once, and "" goes back to the data folder's "game"; the
// "TAVU Game" left empty goes, the chosen folder stays.
TEST(InstallFolder, AFolderWithoutAnInstallationChangesAtOnce) {
  Host h;
  Launcher& l = h.launcher();
  const fs::path fallback = l.config.installDir;
  const fs::path chosen = h.dir().path() / "Games";
  fs::create_directories(chosen);
  Reply r = postJSON(h.port(), "/api/install-folder", "{\"path\":\"" + chosen.string() + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"installDir\":\"" + (chosen / kGameFolderName).string() + "\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"state\":\"idle\""), std::string::npos) << r.body;
  EXPECT_EQ(install::recordedInstallDir(l.config.dataDir), chosen / kGameFolderName);
  std::string error;
  platform::InstanceLock other;
  EXPECT_EQ(other.take(chosen / kGameFolderName / install::kFolderLockFile, error),
            platform::InstanceLock::Result::heldElsewhere);

  r = postJSON(h.port(), "/api/install-folder", "{\"path\":\"\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fs::path(l.config.installDir), fallback);
  EXPECT_EQ(install::recordedInstallDir(l.config.dataDir), fallback);
  EXPECT_FALSE(fs::exists(chosen / kGameFolderName));
  EXPECT_TRUE(fs::is_directory(chosen));

  // Not a path: refused before anything is looked at.
  for (const char* body : {"{}", "{\"path\":3}", "[]", "not json"})
    EXPECT_EQ(postJSON(h.port(), "/api/install-folder", body).status, 400) << body;
}

// A launcher killed during a move (the disk as the move left it at that point), then a new start: the move
// is finished when the new copy was complete and checked, else rolled back; nothing is ever lost.
TEST(InstallFolder, AMoveCutShortIsSettledAtTheNextStart) {
  struct Case {
    const char* name;
    install::MoveOptions options;
    bool renameBeforeKill;  // for the rename: the rename had happened when the launcher was killed
    bool finished;          // the next start ends in the new folder
  };
  install::MoveOptions afterTwoFiles;
  afterTwoFiles.forceCopy = true;
  afterTwoFiles.stopAfterFiles = 2;
  install::MoveOptions afterCheck;
  afterCheck.forceCopy = true;
  afterCheck.stopAfterCheck = true;
  const std::vector<Case> cases = {
      {"copy cut after two files", afterTwoFiles, false, false},
      {"copy cut after its check", afterCheck, false, true},
      {"rename journaled, not done", {}, false, false},
      {"rename done, not recorded", {}, true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir root;
    const fs::path data = root.path() / "TAVU";
    const fs::path from = data / "game";
    const fs::path to = root.path() / "Games" / kGameFolderName;
    installGame(from);
    fs::create_directories(to.parent_path());
    if (tc.options.forceCopy) {
      Error e = install::moveInstallation(data, from, to, tc.options);
      EXPECT_EQ(e.kind(), ErrorKind::paused);  // the test's stop: disk and journal stay as they are
      EXPECT_TRUE(fs::exists(data / install::kMoveJournalFile));
      EXPECT_TRUE(fs::exists(to));
    } else {
      // The journal that a rename writes first, and the rename itself when it had happened.
      writeText(data / install::kMoveJournalFile,
                "{\"from\":\"" + from.string() + "\",\"mode\":\"rename\",\"phase\":\"renaming\",\"to\":\"" +
                    to.string() + "\"}");
      if (tc.renameBeforeKill) fs::rename(from, to);
    }
    EXPECT_EQ(install::recordedInstallDir(data), from);  // never recorded before the end

    std::string note;
    const fs::path settled = install::settleMove(data, note);
    EXPECT_NE(note, "");
    EXPECT_FALSE(fs::exists(data / install::kMoveJournalFile));
    EXPECT_EQ(settled, tc.finished ? to : from);
    EXPECT_EQ(install::recordedInstallDir(data), settled);
    expectGame(settled);
    EXPECT_FALSE(fs::exists(tc.finished ? from : to));

    // The launcher that starts in the settled folder finds the game installed there.
    Config config = testing::testConfig(root.path(), "http://127.0.0.1:8787", 47298, Timings{});
    config.installDir = settled;
    EmbeddedTree tree;
    Launcher next(std::move(config), tree);
    EXPECT_NE(net::encodeJSON(stateObject(next.config, next.status)).value_or("").find("\"installed\":true"),
              std::string::npos);
  }
}

// A copy that does not match what was read fails its check: the old installation stays where it was and
// stays recorded, and the copy goes.
TEST(InstallFolder, ACopyThatFailsItsCheckLeavesTheOldInstallInPlace) {
  TempDir root;
  const fs::path data = root.path() / "TAVU";
  const fs::path from = data / "game";
  const fs::path to = root.path() / "Games" / kGameFolderName;
  installGame(from);
  fs::create_directories(to.parent_path());
  writeText(to.parent_path() / "notes.txt", "the player's");
  install::MoveOptions options;
  options.forceCopy = true;
  options.afterCopy = [](const fs::path& copy) { writeText(copy / "web" / "index.html", "<p>HI</p>"); };
  Error e = install::moveInstallation(data, from, to, options);
  EXPECT_EQ(e.kind(), ErrorKind::integrity);
  expectGame(from);
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(readText(to.parent_path() / "notes.txt"), "the player's");
  EXPECT_EQ(install::recordedInstallDir(data), from);
  EXPECT_FALSE(fs::exists(data / install::kMoveJournalFile));
}

// One task at a time: no move beside a download, a verify, a publish or an uninstall; and while a move
// runs, none of them starts.
TEST(InstallFolder, OneTaskAtATime) {
  Host h;
  Launcher& l = h.launcher();
  installGame(l.config.installDir);
  const fs::path chosen = h.dir().path() / "Games";
  fs::create_directories(chosen);
  const std::string body = "{\"path\":\"" + chosen.string() + "\"}";
  struct Running {
    const char* name;
    std::function<void(Progress&, Coordination&)> set;
  };
  const std::vector<Running> running = {
      {"download", [](Progress& p, Coordination& k) { p.state = state::kDownloading, k.downloadRunning = true; }},
      {"verify", [](Progress& p, Coordination&) { p.state = state::kVerifying; }},
      {"publish", [](Progress& p, Coordination&) { p.state = state::kPublishing; }},
      {"uninstall", [](Progress&, Coordination& k) { k.uninstalling = true; }},
  };
  for (const auto& r : running) {
    SCOPED_TRACE(r.name);
    l.status.update([&](Progress& p, Coordination& k) { r.set(p, k); });
    Reply reply = postJSON(h.port(), "/api/install-folder", body);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "busy\n");
    l.status.update([](Progress& p, Coordination& k) {
      p = Progress{};
      k = Coordination{};
    });
  }
  EXPECT_FALSE(fs::exists(chosen / kGameFolderName));

  // A move running: the others are refused or do not start.
  l.status.update([](Progress& p) { p.state = state::kMoving; });
  EXPECT_EQ(postJSON(h.port(), "/api/uninstall").status, 409);
  postJSON(h.port(), "/api/update");
  postJSON(h.port(), "/api/verify");
  EXPECT_EQ(l.status.snapshot().state, state::kMoving);
  EXPECT_EQ(postJSON(h.port(), "/api/install-folder", body).status, 409);
  expectGame(l.config.installDir);
}

}  // namespace
}  // namespace tavu
