// Hands a link to the desktop's default handler.
#pragma once

#include <string>
#include <vector>

namespace tivoran::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens the URL exactly as given; failures are silent.
  virtual void open(const std::string& url) = 0;
};

// Runs `program url` with an argument vector (never a shell), standard streams on
// /dev/null, and reaps it in the background so a handler that stays in the foreground
// cannot hold the event loop. The program is TIVORAN_URL_OPENER when set, else xdg-open.
class XdgUrlOpener final : public UrlOpener {
 public:
  XdgUrlOpener();
  explicit XdgUrlOpener(std::string program);
  void open(const std::string& url) override;

 private:
  std::string program_;
};

// Keeps every URL it is given (tests).
class RecordingUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

}  // namespace tivoran::platform
