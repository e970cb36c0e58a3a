// For tests: a fresh folder of the test's own, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace tv::testkit {

class TempDir {
 public:
  // Under the system's temporary folder, named "<prefix>-XXXXXX"; a test that cannot make it
  // fails at once.
  explicit TempDir(std::string_view prefix = "tv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace tv::testkit
