// The file layer on POSIX: atomic replacement under concurrency and against planted links.
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/launcher_fixture.h"

namespace tavu::platform {
namespace {

namespace fs = std::filesystem;

// Writers of one file at the same time (the page's limit post beside a verify's manifest write): every
// write succeeds, and the file always holds one writer's whole content.
TEST(WriteFileAtomic, ConcurrentWritesOfOneFileAllSucceed) {
  const fs::path dir = testing::freshFolder("atomic");
  const fs::path p = dir / "limits.json";
  constexpr int kWriters = 8, kRounds = 40;
  std::vector<std::string> contents;
  for (int w = 0; w < kWriters; w++) contents.push_back(std::string(size_t(1000 + w * 777), char('a' + w)));
  std::vector<int> failures(kWriters, 0);
  std::vector<std::string> reasons(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; i++) {
        std::string error;
        if (!writeFileAtomic(p, contents[size_t(w)], 0644, error)) {
          failures[size_t(w)]++;
          reasons[size_t(w)] = error;
        }
      }
    });
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; w++) EXPECT_EQ(failures[size_t(w)], 0) << "writer " << w << ": " << reasons[size_t(w)];
  std::string last = readFile(p).value_or("");
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end()) << "a mixed or cut file";
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) entries++;
  EXPECT_EQ(entries, 1);
  fs::remove_all(dir);
}

// A link planted where a temporary file might be made is never written through: the file it points to
// keeps its content, and the target ends up a regular file with the new content.
TEST(WriteFileAtomic, NeverWritesThroughAPlantedLink) {
  const fs::path dir = testing::freshFolder("atomic-link");
  const fs::path p = dir / ".manifest.json";
  const fs::path outside = dir / "outside.txt";
  std::ofstream(outside) << "keep me";
  // The names a temporary file of this process could take, as far as a neighbour can guess them.
  fs::create_symlink(outside, fs::path(p.string() + ".tmp-" + std::to_string(::getpid())));
  fs::create_symlink(outside, fs::path(p.string() + ".tmp"));
  std::string error;
  ASSERT_TRUE(writeFileAtomic(p, "{\"version\":\"1\"}", 0644, error)) << error;
  EXPECT_EQ(readFile(outside).value_or(""), "keep me");
  EXPECT_FALSE(fs::is_symlink(p));
  EXPECT_EQ(readFile(p).value_or(""), "{\"version\":\"1\"}");
  struct stat st{};
  ASSERT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  fs::remove_all(dir);
}

// Read-only files go on POSIX as on Windows: the folder's permission decides, not the file's.
TEST(FileLayer, ReadOnlyFilesAreDeletedAndReplaced) {
  const fs::path dir = testing::freshFolder("readonly");
  std::string error;
  const fs::path gone = dir / "gone.txt", target = dir / "Game.exe", part = dir / "Game.exe.part";
  for (const auto& p : {gone, target}) {
    std::ofstream(p) << "old";
    ::chmod(p.c_str(), 0444);
  }
  EXPECT_TRUE(removeFile(gone, error)) << error;
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(removeFile(dir / "never-there", error)) << error;  // missing: no failure
  std::ofstream(part) << "new";
  EXPECT_TRUE(replaceFile(part, target, error)) << error;
  EXPECT_EQ(readFile(target).value_or(""), "new");
  EXPECT_FALSE(fs::exists(part));
  // A read-only part file of an earlier attempt is made anew, and the manifest written over a read-only one.
  std::ofstream(part) << "half";
  ::chmod(part.c_str(), 0444);
  std::FILE* f = createNewFile(part, error);
  ASSERT_NE(f, nullptr) << error;
  std::fclose(f);
  std::ofstream(dir / ".manifest.json") << "{}";
  ::chmod((dir / ".manifest.json").c_str(), 0444);
  EXPECT_TRUE(writeFileAtomic(dir / ".manifest.json", "{\"version\":\"2\"}", 0644, error)) << error;
  EXPECT_EQ(readFile(dir / ".manifest.json").value_or(""), "{\"version\":\"2\"}");
  // A folder is no file to delete.
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(removeFile(dir / "folder", error));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  fs::remove_all(dir);
}

// Only regular files are read: a FIFO would block the reader until a writer came, a folder has no content.
TEST(FileLayer, ReadFileReadsRegularFilesOnly) {
  const fs::path dir = testing::freshFolder("regular");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.json");
  std::ofstream(dir / "file.json") << "{}";
  fs::create_symlink(dir / "file.json", dir / "link.json");
  EXPECT_FALSE(readFile(dir / "fifo.json").has_value());
  EXPECT_FALSE(readFile(dir / "folder.json").has_value());
  EXPECT_FALSE(readFile(dir / "missing.json").has_value());
  EXPECT_FALSE(readFile("/dev/null").has_value());
  EXPECT_EQ(readFile(dir / "file.json").value_or(""), "{}");
  EXPECT_EQ(readFile(dir / "link.json").value_or(""), "{}");  // links are followed, as before
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavu::platform
