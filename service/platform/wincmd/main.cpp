// The stand-in program. Started under a Windows command's name (a link beside the service), it
// answers the command line it was given; started as "wincmd --install DIR" it makes those links.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wincmd/live.h"
#include "platform/wincmd/stand_in.h"

namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// One link per program name of the table (with and without ".exe") in `dir`, pointing at this
// program: by its bare name when it lives in `dir`, so the folder can move as a whole.
int Install(const std::string& dir, const char* self) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    std::perror("wincmd: readlink /proc/self/exe");
    return 1;
  }
  std::string path(buf, size_t(n));
  std::string folder = path.substr(0, path.rfind('/'));
  char real[4096];
  if (realpath(dir.c_str(), real) && folder == real) path = path.substr(path.rfind('/') + 1);
  mkdir(dir.c_str(), 0755);
  for (const std::string& name : tv::platform::wincmd::Programs()) {
    for (const std::string& file : {name, name + ".exe"}) {
      std::string link = dir + "/" + file;
      unlink(link.c_str());
      if (symlink(path.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "%s: link %s: %s\n", self, link.c_str(), std::strerror(errno));
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string invoked = argv[0];
  std::string base = invoked.substr(invoked.find_last_of('/') + 1);
  if (base == "wincmd") {
    if (argc == 3 && std::string(argv[1]) == "--install") return Install(argv[2], argv[0]);
    if (argc == 2 && std::string(argv[1]) == "--list") {
      for (const auto& e : tv::platform::wincmd::Entries())
        std::printf("%s %s\n", e.program.c_str(), e.line.c_str());
      return 0;
    }
    std::fprintf(stderr, "usage: wincmd --install DIR | --list\n");
    return 2;
  }
  auto live = tv::platform::wincmd::SystemLive();
  auto context = tv::platform::wincmd::Context::FromEnvironment(*live);
  auto out =
      tv::platform::wincmd::Run(base, std::vector<std::string>(argv + 1, argv + argc), context);
  WriteAll(1, out.out);
  WriteAll(2, out.err);
  return out.code;
}
