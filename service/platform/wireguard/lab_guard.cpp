/*
 * Finds the name of the process's own network namespace by comparing it with the entries of
 * /run/netns, then accepts only a tvlab name that also has its mark in /run/tivoran-lab.
 */
#include "platform/wireguard/lab_guard.h"

#include <dirent.h>
#include <sys/stat.h>

namespace tv::platform::wireguard {

Error CheckInLab() {
  struct stat self {};
  if (stat("/proc/self/ns/net", &self) != 0) return NewError("cannot read this network namespace");
  DIR* d = opendir("/run/netns");
  std::string name;
  if (d) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      struct stat st {};
      if (n == "." || n == ".." || stat(("/run/netns/" + n).c_str(), &st) != 0) continue;
      // Device and inode together identify a namespace, whatever its name.
      if (st.st_dev == self.st_dev && st.st_ino == self.st_ino) {
        name = n;
        break;
      }
    }
    closedir(d);
  }
  struct stat mark {};
  // With no match the name is empty and fails the prefix test.
  if (name.rfind("tvlab", 0) != 0 || stat(("/run/tivoran-lab/" + name).c_str(), &mark) != 0)
    return NewError("tunnels are built only inside a lab namespace (lab/lab.sh)");
  return {};
}

}  // namespace tv::platform::wireguard
