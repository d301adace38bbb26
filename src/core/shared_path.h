// A path that one thread may replace while others read it: the install folder, which a move of the
// installation changes while the server answers the page. Every read gives a copy taken under its own
// lock; a replacement happens only while no install task runs, so a task reads one value from start to end.
#pragma once

#include <filesystem>
#include <mutex>
#include <utility>

namespace tavu {

class SharedPath {
 public:
  SharedPath() = default;
  SharedPath(std::filesystem::path p) : path_(std::move(p)) {}  // NOLINT: a path stands for it
  SharedPath(const SharedPath& other) : path_(other.get()) {}
  SharedPath& operator=(const SharedPath& other) {
    set(other.get());
    return *this;
  }
  SharedPath& operator=(std::filesystem::path p) {
    set(std::move(p));
    return *this;
  }

  std::filesystem::path get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  operator std::filesystem::path() const { return get(); }  // NOLINT: reads as the path it holds
  // Replaces the path; allowed on a const configuration, whose other values never change.
  void set(std::filesystem::path p) const {
    std::lock_guard lock(mutex_);
    path_ = std::move(p);
  }

  template <class T>
  friend std::filesystem::path operator/(const SharedPath& a, const T& b) {
    return a.get() / b;
  }
  friend bool operator==(const SharedPath& a, const std::filesystem::path& b) { return a.get() == b; }

 private:
  mutable std::mutex mutex_;
  mutable std::filesystem::path path_;
};

}  // namespace tavu
