// For tests: the lines a capturing logger kept, safe to add to from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tv::testkit {

class LineLog {
 public:
  void Add(std::string line) {
    std::lock_guard l(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard l(mu_);
    return lines_;
  }
  // All lines, each followed by a line feed.
  std::string All() const {
    std::lock_guard l(mu_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }
  // True when some line is exactly `line`.
  bool HasLine(std::string_view line) const {
    std::lock_guard l(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // True when some line contains `text`.
  bool Contains(std::string_view text) const {
    std::lock_guard l(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(text) != line.npos; });
  }
  void Clear() {
    std::lock_guard l(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tv::testkit
