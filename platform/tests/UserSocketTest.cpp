#include "platform/UserSocket.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using qvtest::TempFolder;

// Turns the main loop until the future is ready.
template <typename T>
T Serve(std::future<T>& result) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (result.wait_for(0ms) != std::future_status::ready && g_get_monotonic_time() < until)
    g_main_context_iteration(nullptr, FALSE);
  return result.get();
}

// A server on the main loop and a client on another thread: they talk,
// each knows the other, and the socket goes with the server.
void Talk(const std::string& path) {
  std::ofstream(path) << "left by a holder that died";
  UserSocketServer server;
  int32_t seenPeer = 0;
  ASSERT_TRUE(server.Listen(path, 1s, [&](UserConnection& c) {
    seenPeer = c.PeerPid();
    std::string line, body;
    if (c.ReadLine(line) && line == "OPEN 4" && c.ReadExactly(body, 4)) c.SendAll("OK " + body + "\n");
  }));
  EXPECT_EQ(GetFileInfo(path, false)->type, FileType::kSocket);

  auto reply = std::async(std::launch::async, [&] {
    std::string error, line;
    auto c = ConnectUserSocket(path, 2s, &error);
    if (!c.IsOpen()) return "connect: " + error;
    if (c.PeerPid() != getpid()) return std::string("wrong peer");
    if (!c.SendAll("OPEN 4\nabcd") || !c.ReadLine(line)) return std::string("no answer");
    return line;
  });
  EXPECT_EQ(Serve(reply), "OK abcd");
  EXPECT_EQ(seenPeer, getpid());

  server.Stop();
  EXPECT_FALSE(PathExists(path, false));  // the socket goes with the server
}

TEST(PlatformUserSocket, AClientAndTheServerOnTheMainLoopTalkAndKnowEachOther) {
  TempFolder dir;
  // A path that fits a socket address, and one far too long for it (a
  // runtime folder below a long home folder).
  for (const std::string& folder : {dir.path(), dir.Folder(std::string(150, 'h') + "/.cache/quorvel-run")}) {
    SCOPED_TRACE(folder.size());
    Talk(folder + "/viewer.sock");
  }
}

TEST(PlatformUserSocket, OnlyASocketIsConnectedToAndSilenceRunsOut) {
  TempFolder dir;
  std::string error;
  std::ofstream(dir.path() + "/plain.sock") << "";
  EXPECT_FALSE(ConnectUserSocket(dir.path() + "/plain.sock", 1s, &error).IsOpen());
  EXPECT_NE(error.find("not a socket"), std::string::npos);
  EXPECT_FALSE(ConnectUserSocket(dir.path() + "/none.sock", 1s, &error).IsOpen());
  UserSocketServer longPath;  // a name too long for a socket address by itself
  EXPECT_FALSE(longPath.Listen(dir.path() + "/" + std::string(120, 'x'), 1s, nullptr, &error));

  // A server that never answers: the client's read runs out.
  UserSocketServer silent;
  const std::string path = dir.path() + "/silent.sock";
  ASSERT_TRUE(silent.Listen(path, 1s, [](UserConnection&) {}));
  auto c = ConnectUserSocket(path, 100ms, &error);
  ASSERT_TRUE(c.IsOpen()) << error;
  std::string line;
  EXPECT_FALSE(c.ReadLine(line));
}

}  // namespace
}  // namespace quorvel::platform
