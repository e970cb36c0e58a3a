// The gw–wan link's delay and loss: every packet that gw forwards between the LAN side and the
// WAN side passes through this program (an xtables NFQUEUE rule), waits the link's delay and
// goes on; with a loss pattern, every Nth ICMP echo request is dropped. These kernels have no
// netem, so the shaping is ours.
//
//   link_relay QUEUE CONTROL_FILE
//
// CONTROL_FILE holds "delay_ms=D drop_every=N" (either may be left out: 0). It is read again
// whenever it changes; a change restarts the count of echo requests, so a pattern is exact from
// the moment it is set. Prints "ready" once the queue is bound.
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  int delayMs = 0;
  int dropEvery = 0;
};

struct Relay {
  nfq_q_handle* queue = nullptr;
  std::string control;
  timespec controlTime{};
  Shape shape;
  uint64_t echoRequests = 0;
  // Held packets in arrival order: one delay for all keeps them in release order.
  std::deque<std::pair<uint32_t, Clock::time_point>> held;

  void ReadControl() {
    struct stat st {};
    if (stat(control.c_str(), &st) != 0) {
      if (controlTime.tv_sec == 0 && controlTime.tv_nsec == 0) return;
      controlTime = {};
      shape = {};
      echoRequests = 0;
      return;
    }
    if (st.st_mtim.tv_sec == controlTime.tv_sec && st.st_mtim.tv_nsec == controlTime.tv_nsec)
      return;
    controlTime = st.st_mtim;
    Shape next;
    std::ifstream in(control);
    std::string word;
    while (in >> word) {
      auto eq = word.find('=');
      if (eq == std::string::npos) continue;
      int v = std::atoi(word.c_str() + eq + 1);
      if (word.compare(0, eq, "delay_ms") == 0) next.delayMs = v < 0 ? 0 : v;
      if (word.compare(0, eq, "drop_every") == 0) next.dropEvery = v < 0 ? 0 : v;
    }
    shape = next;
    echoRequests = 0;
    std::printf("shape delay_ms=%d drop_every=%d\n", shape.delayMs, shape.dropEvery);
    std::fflush(stdout);
  }

  static bool IsEchoRequest(const unsigned char* p, int len) {
    if (len < 20 || (p[0] >> 4) != 4) {
      // IPv6: next header ICMPv6 (58) right after the fixed header, type 128.
      return len >= 41 && (p[0] >> 4) == 6 && p[6] == 58 && p[40] == 128;
    }
    int header = (p[0] & 0x0f) * 4;
    return p[9] == 1 && len > header && p[header] == 8;
  }

  void Packet(nfq_data* nfa) {
    ReadControl();
    auto* ph = nfq_get_msg_packet_hdr(nfa);
    if (!ph) return;
    uint32_t id = ntohl(ph->packet_id);
    unsigned char* payload = nullptr;
    int len = nfq_get_payload(nfa, &payload);
    if (shape.dropEvery > 0 && len > 0 && IsEchoRequest(payload, len) &&
        ++echoRequests % uint64_t(shape.dropEvery) == 0) {
      nfq_set_verdict(queue, id, NF_DROP, 0, nullptr);
      return;
    }
    if (shape.delayMs <= 0 && held.empty()) {
      nfq_set_verdict(queue, id, NF_ACCEPT, 0, nullptr);
      return;
    }
    held.emplace_back(id, Clock::now() + std::chrono::milliseconds(shape.delayMs));
  }

  // Lets every held packet whose time has come go; the wait until the next one, in ms (-1: none).
  int Release() {
    auto now = Clock::now();
    while (!held.empty() && held.front().second <= now) {
      nfq_set_verdict(queue, held.front().first, NF_ACCEPT, 0, nullptr);
      held.pop_front();
    }
    if (held.empty()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(held.front().second - now);
    return int(left.count() / 1000);  // rounded down: the next call waits out the rest
  }
};

int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* nfa, void* data) {
  static_cast<Relay*>(data)->Packet(nfa);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: link_relay QUEUE CONTROL_FILE\n");
    return 2;
  }
  Relay relay;
  relay.control = argv[2];
  nfq_handle* h = nfq_open();
  if (!h) {
    std::perror("nfq_open");
    return 1;
  }
  relay.queue = nfq_create_queue(h, uint16_t(std::atoi(argv[1])), OnPacket, &relay);
  if (!relay.queue) {
    std::perror("nfq_create_queue");
    return 1;
  }
  // Headers are enough to tell an echo request; the packet itself stays in the kernel.
  nfq_set_mode(relay.queue, NFQNL_COPY_PACKET, 128);
  nfq_set_queue_maxlen(relay.queue, 8192);
  relay.ReadControl();
  std::printf("ready\n");
  std::fflush(stdout);
  int fd = nfq_fd(h);
  alignas(8) char buf[65536];
  for (;;) {
    int wait = relay.Release();
    // Sub-millisecond remainders: poll briefly rather than sleep a whole millisecond late.
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, wait < 0 ? 1000 : wait);
    if (r > 0) {
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) nfq_handle_packet(h, buf, int(n));
    }
    relay.ReadControl();
  }
}
