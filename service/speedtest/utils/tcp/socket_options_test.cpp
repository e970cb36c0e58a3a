/*
 * Applies options to real sockets and reads them back from the kernel: a TCP socket with options,
 * one with none and a UDP socket that must be refused. The expected buffer sizes rely on Linux
 * behaviour.
 */
#include "speedtest/utils/tcp/socket_options.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::speedtest::tcp {
namespace {

int GetInt(int fd, int level, int name) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(fd, level, name, &v, &len);
  return v;
}

TEST(SpeedtestSocketOptionsTest, AppliesSetOptionsToTcpOnly) {
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  SocketOptions o;
  // A linger of 0 is a set option, unlike an absent one, so it must turn SO_LINGER on.
  o.SetTcpNoDelay(true).SetTcpBufferReadSize(65536).SetTcpBufferWriteSize(131072).SetTcpLinger(0);
  EXPECT_FALSE(ApplySocketOptions(tcp, o));
  EXPECT_EQ(GetInt(tcp, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(GetInt(tcp, SOL_SOCKET, SO_RCVBUF), 2 * 65536);  // Linux doubles the value asked for
  EXPECT_EQ(GetInt(tcp, SOL_SOCKET, SO_SNDBUF), 2 * 131072);
  linger l{};
  socklen_t len = sizeof l;
  getsockopt(tcp, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);

  // Nothing set: the system's settings stay.
  int plain = socket(AF_INET, SOCK_STREAM, 0);
  // Read beforehand and compared later, since the default differs between systems.
  int before = GetInt(plain, SOL_SOCKET, SO_RCVBUF);
  EXPECT_FALSE(ApplySocketOptions(plain, SocketOptions{}));
  EXPECT_EQ(GetInt(plain, SOL_SOCKET, SO_RCVBUF), before);

  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  Error err = ApplySocketOptions(udp, o);
  EXPECT_TRUE(err.Message().starts_with("unknown connection type")) << err.Message();
  // The type check comes before the first setsockopt, so the send buffer keeps its own size.
  EXPECT_EQ(GetInt(udp, SOL_SOCKET, SO_SNDBUF) == 2 * 131072, false);
  close(tcp);
  close(plain);
  close(udp);
}

}  // namespace
}  // namespace tv::speedtest::tcp
