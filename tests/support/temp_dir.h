// A private folder of its own for one test, under the system's temporary folder; removed with
// everything in it when the object goes, also where a test took away its permissions.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quarlo_test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quarlo-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempDir() {
    allow_removal(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder (it need not exist).
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  // Gives back the owner's rights on every folder below `dir`, so that removal can descend.
  static void allow_removal(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) allow_removal(it->path());
    }
  }

  std::string path_;
};

}  // namespace quarlo_test
