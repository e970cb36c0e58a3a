// The live state the stand-ins print from: what the network namespace and the process table of
// the running program hold. An interface, so that the handlers can be tested with a fixed state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv::platform::wincmd {

struct Address4 {
  std::string address;  // dotted
  int prefix = 0;
};

struct NetLink {
  int index = 0;
  std::string name;
  std::string mac;       // lower-case, colons; empty when the link has none
  bool up = false;       // administratively up
  bool running = false;  // carrier
  bool loopback = false;
  int64_t speed_mbps = -1;  // -1: unknown
  std::vector<Address4> ipv4;
  std::vector<std::string> ipv6;
};

struct Route4 {
  std::string device;
  uint32_t destination = 0;  // host order
  uint32_t gateway = 0;
  uint32_t mask = 0;
  int metric = 0;
};

struct Neighbour {
  std::string address;
  std::string mac;
  std::string device;
  bool permanent = false;
};

struct Process {
  int pid = 0;
  std::string name;
  int64_t handles = 0;
  int64_t private_kib = 0;
  int64_t working_set_kib = 0;
  double cpu_seconds = 0;
};

class Live {
 public:
  virtual ~Live() = default;
  virtual std::vector<NetLink> Links() = 0;
  virtual std::vector<Route4> Routes() = 0;
  virtual std::vector<Neighbour> Neighbours() = 0;
  // Processes whose name is `name` (compared without regard to case).
  virtual std::vector<Process> ProcessesNamed(const std::string& name) = 0;
  // The hardware UUID in upper case: the firmware's, else made from the machine id.
  virtual std::string ProductUuid() = 0;
};

// The namespace and process table of this process (getifaddrs, ethtool, /proc).
std::unique_ptr<Live> SystemLive();

}  // namespace tv::platform::wincmd
