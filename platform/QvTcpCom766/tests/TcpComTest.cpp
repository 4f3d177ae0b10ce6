// The TCP link library against loopback listeners of the test.
#include "platform/QvTcpCom766/QvTcpCom766.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A listening socket on 127.0.0.1 at a free port.
class Listener {
 public:
  // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back.
  // Connections complete in the listen backlog, so a test on one thread can connect first and
  // accept afterwards.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on which nothing listens.
uint16_t ClosedPort() {
  // The listener is destroyed on return, which closes its socket, so a connect to the returned
  // port finds nobody listening.
  Listener l;
  return l.port();
}

TEST(TcpLink, ConnectSendReceiveClose) {
  Listener server;
  int32_t handle = 0;
  ASSERT_EQ(QvTcpCom_Connect("127.0.0.1", server.port(), 2000, &handle), 0);
  EXPECT_GT(handle, 0);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);

  uint8_t buffer[16] = {};
  EXPECT_EQ(QvTcpCom_Recv(handle, buffer, sizeof buffer), 0);  // nothing waits
  EXPECT_EQ(QvTcpCom_WaitRecv(handle, 10), 0);
  ASSERT_EQ(::write(peer, "login", 5), 5);
  EXPECT_EQ(QvTcpCom_WaitRecv(handle, 2000), 1);
  EXPECT_EQ(QvTcpCom_Recv(handle, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "login");

  const uint8_t password[] = {'p', 'w', '\r'};
  EXPECT_EQ(QvTcpCom_Send(handle, password, 3), 3);
  char got[8] = {};
  EXPECT_EQ(::read(peer, got, sizeof got), 3);
  EXPECT_EQ(QvTcpCom_Send(handle, password, 0), 0);

  ::close(peer);  // the peer's close shows as a failed receive
  // The peer's close counts as something to receive, so the wait answers 1 and only the receive
  // that follows tells it from data.
  EXPECT_EQ(QvTcpCom_WaitRecv(handle, 2000), 1);
  EXPECT_EQ(QvTcpCom_Recv(handle, buffer, sizeof buffer), QVTCP_ERR_CLOSED);
  EXPECT_EQ(QvTcpCom_DisConnect(handle), 0);
  // The first disconnect retired the handle, so using it again is an argument error, not a socket
  // error.
  EXPECT_EQ(QvTcpCom_DisConnect(handle), QVTCP_ERR_ARGUMENT);
  EXPECT_EQ(QvTcpCom_Recv(handle, buffer, sizeof buffer), QVTCP_ERR_ARGUMENT);
}

TEST(TcpLink, FailuresAndArguments) {
  // Starts at 7 so that the check after the refused connect proves the handle was set to 0.
  int32_t handle = 7;
  EXPECT_EQ(QvTcpCom_Connect("127.0.0.1", ClosedPort(), 2000, &handle), QVTCP_ERR_CONNECT);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(QvTcpCom_Connect("no-such-host.invalid", 80, 2000, &handle), QVTCP_ERR_RESOLVE);
  EXPECT_EQ(QvTcpCom_Connect("", 80, 2000, &handle), QVTCP_ERR_ARGUMENT);
  EXPECT_EQ(QvTcpCom_Connect("127.0.0.1", 0, 2000, &handle), QVTCP_ERR_ARGUMENT);
  EXPECT_EQ(QvTcpCom_Connect("127.0.0.1", 80, 2000, nullptr), QVTCP_ERR_ARGUMENT);
  uint8_t b = 0;
  EXPECT_EQ(QvTcpCom_Send(12345, &b, 1), QVTCP_ERR_ARGUMENT);
  EXPECT_EQ(QvTcpCom_WaitRecv(12345, 0), QVTCP_ERR_ARGUMENT);
}

TEST(TcpLink, PartialSendsAndSeveralConnections) {
  Listener server;
  int32_t a = 0, b = 0;
  // The listener is IPv4 only: where localhost resolves to ::1 first, this succeeds only if the
  // connect goes on to the next address.
  ASSERT_EQ(QvTcpCom_Connect("localhost", server.port(), 2000, &a), 0);
  ASSERT_EQ(QvTcpCom_Connect("127.0.0.1", server.port(), 2000, &b), 0);
  EXPECT_NE(a, b);
  // Both connections already wait in the backlog and come out in the order they were made, so
  // peerA belongs to a and peerB to b.
  const int peerA = server.Accept();
  const int peerB = server.Accept();

  // The peer reads nothing: the socket takes what its buffers hold, then 0.
  std::vector<uint8_t> big(1 << 20, 0x5A);
  int64_t taken = 0;
  int32_t n = 0;
  // Ends at the first send that takes nothing. The cap of 64 times 1 MiB, 64 MiB in all, stops a
  // socket that keeps accepting; n is then above 0 and the check after the loop fails.
  do {
    n = QvTcpCom_Send(a, big.data(), static_cast<int32_t>(big.size()));
    ASSERT_GE(n, 0);
    taken += n;
  } while (n > 0 && taken < 64 * static_cast<int64_t>(big.size()));
  EXPECT_EQ(n, 0);
  EXPECT_GT(taken, 0);

  // The other connection is untouched by the first one's full buffers.
  const uint8_t hello[] = {'h', 'i'};
  EXPECT_EQ(QvTcpCom_Send(b, hello, 2), 2);
  char got[4] = {};
  EXPECT_EQ(::read(peerB, got, sizeof got), 2);

  EXPECT_EQ(QvTcpCom_DisConnect(a), 0);
  EXPECT_EQ(QvTcpCom_DisConnect(b), 0);
  ::close(peerA);
  ::close(peerB);
}

}  // namespace
