// The native pickers, with a stand-in zenity first on PATH that records its arguments.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "core/texts.h"
#include "platform/pickers.h"
#include "publish/api.h"
#include "testing/launcher_fixture.h"

namespace tavu::publish {
namespace {

namespace fs = std::filesystem;
using testing::LauncherFixture;

// Sets PATH for the life of the value, then puts the old one back.
class ScopedPath {
 public:
  // Keeps a copy, since setenv may invalidate the pointer getenv gave. An unset PATH is held as
  // empty text, because a std::string cannot be made from null.
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The temporary stream closes at the end of its statement, so the script is complete before it
// gets its execute permission.
void writeScript(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

net::Request post(const std::string& body) {
  net::Request r;
  r.method = "POST";
  // apiPick does not cut the body itself, so the limit is applied here. The 1,100-character pad in
  // the table below is cut inside its string, before "kind" is reached.
  r.body = body.substr(0, kPickBodyLimit);
  return r;
}

const std::string kChosen = "/tmp/משחק שלי/release build";
const std::string kFolderArgs = "--file-selection\n--directory\n--title=בחר את תיקיית release (Game.exe + web)\n";
const std::string kZipArgs = "--file-selection\n--file-filter=Zip (*.zip) | *.zip\n";

TEST(PickScripts, AreTheWindowsDialogCommandsByteForByte) {
  // The sizes catch an added or lost byte anywhere in the scripts; the fragments further down pin
  // the exact text of the parts that matter most.
  const std::string folderScript = platform::folderDialogScript(texts::kPickFolderTitle);
  EXPECT_EQ(platform::kZipDialogScript.size(), 227u);
  EXPECT_EQ(folderScript.size(), 273u);
  size_t characters = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx). The title's 11 Hebrew letters take two bytes each,
  // hence 273 bytes but 262 characters.
  for (unsigned char c : folderScript) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 262u);
  EXPECT_NE(platform::kZipDialogScript.find("$f.Filter = 'Zip (*.zip)|*.zip'; if ($f.ShowDialog() -eq 'OK') "
                                            "{ [Console]::OutputEncoding = [Text.Encoding]::UTF8; $f.FileName }"),
            std::string::npos);
  EXPECT_NE(folderScript.find("$f.Description = 'בחר את תיקיית release (Game.exe + web)'; "),
            std::string::npos);
}

TEST(Pick, ShowsTheZipDialogOnlyForKindFileAndRepliesWithTheTrimmedPath) {
  LauncherFixture f("http://127.0.0.1:1");
  const fs::path bin = f.root / "bin";
  const fs::path args = f.root / "args.txt";
  // Prints the path with white space around it.
  writeScript(bin / "zenity",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\nprintf ' \\t" + kChosen + " \\r\\n'\n");
  ScopedPath path(bin.string() + ":" + std::getenv("PATH"));

  // `args` refers to one of the two constants above, which outlive the table. Only the exact text
  // "file" may open the zip dialog; another case, word or type falls back to the folder.
  struct Case {
    std::string body;
    const std::string& args;
  } cases[] = {
      {"{\"kind\":\"file\"}", kZipArgs},
      {"{\"kind\":\"File\"}", kFolderArgs},
      {"{\"kind\":\"zip\"}", kFolderArgs},
      {"{\"kind\":\"folder\"}", kFolderArgs},
      {"{}", kFolderArgs},
      {"", kFolderArgs},
      {"not json", kFolderArgs},
      {"{\"kind\":7}", kFolderArgs},
      // Over 1,024 bytes: cut at the limit, it no longer decodes.
      {"{\"pad\":\"" + std::string(1100, 'p') + "\",\"kind\":\"file\"}", kFolderArgs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    // Without this, a case whose dialog never ran would be judged by the record of the case before
    // it.
    fs::remove(args);
    auto reply = apiPick(post(c.body));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.get("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, "{\"path\":\"" + kChosen + "\"}\n");
    EXPECT_EQ(platform::readFile(args).value_or("<not run>"), c.args);
  }
}

TEST(Pick, ACancelledOrMissingDialogGivesAnEmptyPath) {
  LauncherFixture f("http://127.0.0.1:1");
  const fs::path cancel = f.root / "cancel";
  writeScript(cancel / "zenity", "#!/bin/sh\nexit 1\n");
  const fs::path failing = f.root / "failing";
  // White space alone must trim to nothing, even though the dialog did print something.
  writeScript(failing / "zenity", "#!/bin/sh\nprintf '  \\n\\n'\nexit 5\n");
  const fs::path nothing = f.root / "nothing";
  fs::create_directories(nothing);
  for (const auto& dir : {cancel, failing, nothing}) {
    SCOPED_TRACE(dir.filename().string());
    // Replaces PATH entirely, so that no installed zenity can be found when the folder is empty.
    ScopedPath path(dir.string());
    for (const char* body : {"{\"kind\":\"file\"}", "{}"}) {
      // A dialog that gave no path is still a 200: the page sees an empty path, not an error
      // status.
      auto reply = apiPick(post(body));
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "{\"path\":\"\"}\n");
    }
  }
}

}  // namespace
}  // namespace tavu::publish
