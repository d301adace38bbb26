// The launcher's manifest reading and writing of a file entry's chunk list ("chunks").
#include "core/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/files.h"

namespace tavu {
namespace {

// Both have the 64 lowercase hexadecimal characters the reader asks for, and they differ so that a
// mix-up of an entry's "sha256" and "chunks" would show.
const std::string kHash(64, 'a');
const std::string kList(64, 'c');

TEST(ManifestChunks, TheMemberIsReadCheckedAndWrittenBack) {
  Manifest m;
  m.version = "v1";
  m.filesNull = false;
  // The first entry has no chunk list, and the expected text below leaves its "chunks" member out
  // instead of writing an empty string, which the reader would refuse.
  m.files = {{"Game.exe", 3, kHash, ""}, {"data/pack.bin", 5, kHash, kList}};
  m.total = 8;
  const std::string text = manifestJSON(m);
  EXPECT_EQ(text, "{\"version\":\"v1\",\"files\":[{\"path\":\"Game.exe\",\"size\":3,\"sha256\":\"" + kHash +
                      "\"},{\"path\":\"data/pack.bin\",\"size\":5,\"sha256\":\"" + kHash + "\",\"chunks\":\"" + kList +
                      "\"}],\"total\":8}");
  Manifest back;
  std::string error;
  ASSERT_TRUE(parseManifest(text, back, error)) << error;
  EXPECT_EQ(back.files[0].chunks, "");
  EXPECT_EQ(back.files[1].chunks, kList);
  EXPECT_EQ(manifestJSON(back), text);

  // Splices raw JSON into an entry, so a case can hold a wrong type that a FileEntry could not
  // express.
  auto entry = [](const std::string& chunks) {
    return "{\"files\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"" + kHash + "\"," + chunks + "}]}";
  };
  // Null passes and leaves the field empty, while an empty string fails: any string present must
  // be a full hash.
  struct Case {
    std::string text;
    bool ok;
    std::string chunks;
  } cases[] = {
      {entry("\"chunks\":\"" + kList + "\""), true, kList},
      {entry("\"Chunks\":\"" + kList + "\""), true, kList},  // keys match as every member's do
      {entry("\"chunks\":null"), true, ""},
      {entry("\"chunk\":12"), true, ""},  // another member, ignored
      {entry("\"chunks\":\"" + std::string(64, 'C') + "\""), false, ""},
      {entry("\"chunks\":\"" + std::string(63, 'c') + "\""), false, ""},
      {entry("\"chunks\":\"\""), false, ""},
      {entry("\"chunks\":12"), false, ""},
      {entry("\"chunks\":[\"" + kList + "\"]"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Manifest r;
    std::string e;
    EXPECT_EQ(parseManifest(c.text, r, e), c.ok) << e;
    if (c.ok) {
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_EQ(r.files[0].chunks, c.chunks);
    } else {
      EXPECT_FALSE(e.empty());
    }
  }
}

TEST(ManifestChunks, TheLocalRecordKeepsTheMember) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("tavu-manifest-chunks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Manifest m;
  m.version = "v2";
  m.filesNull = false;
  m.files = {{"data/pack.bin", 5, kHash, kList}};
  m.total = 5;
  // The temporary stream closes at the end of this statement, so the record is fully on disk
  // before it is read.
  std::ofstream(dir / kLocalManifestName) << manifestJSON(m);
  auto local = localManifest(dir);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(local.has_value());
  ASSERT_EQ(local->files.size(), 1u);
  EXPECT_EQ(local->files[0].chunks, kList);
  EXPECT_EQ(manifestJSON(*local), manifestJSON(m));
}

}  // namespace
}  // namespace tavu
