// For tests of ICMP probes: a network namespace of the test's own, where only loopback exists
// and the kernel answers no echo request, so the only ICMP there is what the test sends.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace tv::icmp::testing {

// Runs `fn` in a child process with a network namespace of its own: loopback up and the
// kernel's echo answers off (on with `kernel_answers`), so the only ICMP there is what the test
// sends. `fn` returns "" or what went wrong.
inline std::string InPrivateNetwork(const std::function<std::string()>& fn,
                                    bool kernel_answers = false) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out;
    if (unshare(CLONE_NEWNET) != 0) {
      out = "unshare failed";
    } else {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      ifreq ifr{};
      std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
      ioctl(s, SIOCGIFFLAGS, &ifr);
      ifr.ifr_flags |= IFF_UP;
      ioctl(s, SIOCSIFFLAGS, &ifr);
      close(s);
      std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << (kernel_answers ? "0\n" : "1\n");
      out = fn();
    }
    if (!out.empty()) (void)!write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;) out.append(buf, size_t(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child did not exit";
  return out;
}

}  // namespace tv::icmp::testing
