// For tests: work inside a network namespace of the test's own that holds only loopback, so
// probes see no other test's packets and settings such as ignoring echo requests touch nothing
// outside the test.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace tv::icmp::testing {

// Runs `fn` on a thread moved into a new network namespace whose loopback is up; threads that
// `fn` starts are in that namespace too. With `ignore_echo` the namespace answers no echo
// request. False when the namespace could not be made (not root): the caller skips.
inline bool InPrivateLoopback(const std::function<void()>& fn, bool ignore_echo = false) {
  bool ok = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
              ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    if (!up) return;
    // /proc/sys/net belongs to the namespace of the thread that opens it.
    int f = ::open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
    if (f < 0) return;
    bool written = ::write(f, ignore_echo ? "1" : "0", 1) == 1;
    ::close(f);
    if (!written) return;
    ok = true;
    fn();
  });
  t.join();
  return ok;
}

}  // namespace tv::icmp::testing
