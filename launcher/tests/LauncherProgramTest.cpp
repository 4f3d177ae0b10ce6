// The PlotLauncher program end to end (its test build, whose real GTK
// dialogs answer themselves), with stand-in viewers; run under
// tests/e2e/run-under-x.sh.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/ViewerChannel.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace quorvel::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qvtest::ReadFile;

// Lines of a viewer log other than its start and end lines.
std::string Received(const std::string& log) {
  // Leaves just what was asked of the window. A log with "started 12 [...]", "listening ...",
  // "open id=32868 path=/r.klz", "present" and "ended" gives the open and present lines, each with
  // its line break; an untouched window gives an empty string.
  std::string out;
  std::stringstream ss(ReadFile(log));
  for (std::string line; std::getline(ss, line);)
    if (line.rfind("started", 0) != 0 && line.rfind("listening", 0) != 0 && line != "ended")
      out += line + "\n";
  return out;
}

// Returns the child's pid, or -1 when it cannot be started. posix_spawn does not search PATH, so
// argv[0] has to be the path of the program, and argv must not be empty.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the call; the cast is there because
  // posix_spawn wants char* although it does not write to them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Gives each test its own temporary folder and points the XDG and launcher variables into it, so
// desktop entries, settings and viewer windows of the real user play no part. OpenViewer and
// RegisterViewer set the scene, RunLauncher runs the program to its end, and the logs under top_
// tell what each window and dialog saw.
class LauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = temp_.path();
    ASSERT_FALSE(top_.empty());
    fs::create_directories(top_ + "/data/applications");
    setenv("XDG_DATA_HOME", (top_ + "/data").c_str(), 1);
    // This folder is not created, so no system-wide desktop entry can be found.
    setenv("XDG_DATA_DIRS", (top_ + "/none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (top_ + "/config").c_str(), 1);
    setenv("QUORVEL_RUNTIME_DIR", (top_ + "/run").c_str(), 1);
    setenv("QUORVEL_LAUNCHER_DIALOG_LOG", (top_ + "/dialogs.log").c_str(), 1);
    // The default answer for dialogs; the chooser test replaces it for each of its cases.
    setenv("QUORVEL_LAUNCHER_DIALOG_HOOK", "ok", 1);
    folder_ = ViewerSocketFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    // Close every stand-in still listening, then reap the ones started here.
    for (const auto& e : fs::directory_iterator(folder_)) Request(e.path().string(), "QUIT\n");
    for (pid_t pid : viewers_) waitpid(pid, nullptr, 0);
  }

  // Registers the stand-in viewer through a desktop entry; it logs to `log`.
  void RegisterViewer(const std::string& title, const std::string& log) {
    // The temporary stream closes at the end of the statement, so the entry is complete on disk
    // before a launcher reads it. The title is quoted because it contains a blank and must stay
    // one argument.
    std::ofstream(top_ + "/data/applications/QuorvelPlotter.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" << QV_STANDIN_VIEWER << " --title \""
        << title << "\" --name started --log " << log << " %f\n";
  }

  // Starts a stand-in window and waits until it listens.
  void OpenViewer(const std::string& name, const std::string& title,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {QV_STANDIN_VIEWER, "--name", name, "--title", title, "--log", Log(name)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const pid_t pid = Spawn(argv);
    ASSERT_GT(pid, 0);
    viewers_.push_back(pid);
    // Waits up to 6000 times 10 ms, about a minute, for the socket file to appear.
    for (int i = 0; i < 6000 && !fs::exists(folder_ + "/" + name + ".sock"); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(folder_ + "/" + name + ".sock"));
  }

  // Blocks until the launcher ends and returns its exit code. A launcher that could not be started
  // or was killed by a signal gives -1, which no exit code (0 to 255) can be mistaken for.
  int RunLauncher(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {QV_PLOT_LAUNCHER};
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t pid = Spawn(argv);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Sends one request on a connection of its own. A socket that nobody answers any more is passed
  // over in silence, so TearDown can go through whatever is left in the folder.
  static void Request(const std::string& socket, const std::string& text) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and one byte is left out of the copy, so the path stays
    // null-terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // MSG_NOSIGNAL turns a peer that has gone into an error return; SIGPIPE would end the whole
      // test program.
      [[maybe_unused]] ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      char c;
      [[maybe_unused]] ssize_t r = ::recv(fd, &c, 1, 0);
    }
    ::close(fd);
  }

  std::string Log(const std::string& name) const { return top_ + "/" + name + ".log"; }
  std::string Dialogs() const { return ReadFile(top_ + "/dialogs.log"); }

  qvtest::TempFolder temp_{"launcher"};
  std::string top_, folder_;
  // Children started by OpenViewer, reaped in TearDown.
  std::vector<pid_t> viewers_;
};

// Blanks, quotes and an equals sign all have a meaning in option text; the path must still arrive
// unchanged.
const std::string kPath = "/data/records/my \"quoted\" file=1.klz";

TEST_F(LauncherProgram, StartModeStartsTheRegisteredViewerAndHandsThePathOver) {
  RegisterViewer("Quorvel Plotter", Log("started"));
  OpenViewer("open", "Quorvel Plotter");  // start mode ignores open windows
  EXPECT_EQ(RunLauncher({"lang=eng", "append=false", "arg=" + kPath}), 0);
  EXPECT_EQ(Received(Log("started")), "open id=32868 path=" + kPath + "\npresent\n");
  EXPECT_EQ(Received(Log("open")), "");
  // Started with an argument vector: the field code is gone, the quoted title is one argument.
  EXPECT_NE(ReadFile(Log("started")).find("[--title] [Quorvel Plotter] [--name] [started]"),
            std::string::npos);
  EXPECT_EQ(Dialogs(), "");
}

// A title counts when it is the viewer's name or ends in " - " and that name; a trailing " 2"
// rules window a out. With a single match there is nothing to choose, so no dialog may appear.
TEST_F(LauncherProgram, AppendModeUsesTheOneOpenViewer) {
  RegisterViewer("Quorvel Plotter", Log("started"));
  OpenViewer("a", "Quorvel Plotter 2");  // not a viewer title
  OpenViewer("b", "rec.klz - Quorvel Plotter");
  EXPECT_EQ(RunLauncher({"append=TRUE", "arg=" + kPath}), 0);
  EXPECT_EQ(Received(Log("b")), "open id=32868 path=" + kPath + "\npresent\n");
  EXPECT_EQ(Received(Log("a")), "");
  EXPECT_FALSE(fs::exists(Log("started")));
  EXPECT_EQ(Dialogs(), "");
}

TEST_F(LauncherProgram, AppendModeWithoutOpenViewersStartsOne) {
  RegisterViewer("Quorvel Plotter", Log("started"));
  EXPECT_EQ(RunLauncher({"append=true", "arg=/r.klz"}), 0);
  EXPECT_EQ(Received(Log("started")), "open id=32868 path=/r.klz\npresent\n");
}

// Windows a and c qualify, b does not. Rows count from 0 in the order a, c: "row:1" picks c, and
// "ok" keeps the preselected row 0, which is a.
TEST_F(LauncherProgram, ChooserListsTheViewerWindows) {
  const struct {
    const char* lang;
    const char* answer;
    // Null when the dialog's text is not compared for the case.
    const char* dialog;
    const char* toA;
    const char* toC;
    int exit;
  } cases[] = {
      {"lang=eng", "row:1",
       "dialog=chooser\ntitle=Open with\nfont=Arial\nrow=a.klz - Quorvel Plotter\nrow=Quorvel "
       "Plotter\nselected=0\n"
       "button=OK\nbutton=Cancel\nend\n",
       "", "open id=32868 path=/r.klz\npresent\n", 0},
      {"lang=JPN", "cancel",
       "dialog=chooser\ntitle=ファイルを開くウィンドウの選択\nfont=Meiryo UI\nrow=a.klz - Quorvel Plotter\n"
       "row=Quorvel Plotter\nselected=0\nbutton=OK\nbutton=キャンセル\nend\n",
       "", "", 4},  // cancelled: nothing sent, and the caller can tell
      {"lang=eng", "ok", nullptr, "open id=32868 path=/r.klz\npresent\n", "", 0},
  };
  RegisterViewer("Quorvel Plotter", Log("started"));
  OpenViewer("a", "a.klz - Quorvel Plotter");
  OpenViewer("b", "Quorvel Plotter 2");
  OpenViewer("c", "Quorvel Plotter");
  for (const auto& c : cases) {
    // Each comparison must see the dialog of its own run only.
    fs::remove(top_ + "/dialogs.log");
    std::ofstream(Log("a"), std::ios::trunc).flush();  // the stand-ins append to their open logs
    std::ofstream(Log("c"), std::ios::trunc).flush();
    setenv("QUORVEL_LAUNCHER_DIALOG_HOOK", c.answer, 1);
    EXPECT_EQ(RunLauncher({c.lang, "append=true", "arg=/r.klz"}), c.exit) << c.answer;
    if (c.dialog) {
      EXPECT_EQ(Dialogs(), c.dialog) << c.answer;
    }
    EXPECT_EQ(Received(Log("a")), c.toA) << c.answer;
    EXPECT_EQ(Received(Log("c")), c.toC) << c.answer;
    EXPECT_EQ(Received(Log("b")), "") << c.answer;
  }
  // No case may start a new viewer, the cancelled one included.
  EXPECT_FALSE(fs::exists(Log("started")));
}

// Nothing is registered and no window is open, so append mode finds neither a window nor a program
// to start, and the launcher exits with 1. The dialog log writes a line break within the text as a
// backslash and n, which keeps each entry on one line.
TEST_F(LauncherProgram, NoViewerShowsTheErrorDialogInBothLanguages) {
  const struct {
    const char* lang;
    const char* dialog;
  } cases[] = {
      {"lang=eng",
       "dialog=error\ntitle=PlotLauncher\nfont=Arial\nicon=warning\n"
       "text=Could not open Quorvel Plotter.\\nPlease download and install the Quorvel Plotter software from "
       "our "
       "website:\nlink=" QV_PLOTTER_URL_EN "\nlink-text=" QV_PLOTTER_URL_EN "\nbutton=OK\nend\n"},
      {"lang=jpn",
       "dialog=error\ntitle=PlotLauncher\nfont=Meiryo UI\nicon=warning\n"
       "text=Quorvel Plotter を起動できませんでした。\\n弊社ウェブサイトからQuorvel Plotter "
       "をダウンロードして、インストールしてください。\nlink=" QV_PLOTTER_URL_JA
       "\nlink-text=" QV_PLOTTER_URL_JA "\nbutton=OK\nend\n"},
  };
  for (const auto& c : cases) {
    fs::remove(top_ + "/dialogs.log");
    EXPECT_EQ(RunLauncher({c.lang, "append=true", "arg=/r.klz"}), 1) << c.lang;
    EXPECT_EQ(Dialogs(), c.dialog) << c.lang;
  }
}

// The window answers OPEN with an error: exit code 2, an error dialog, and no PRESENT after the
// refused OPEN.
TEST_F(LauncherProgram, RefusedHandOverIsReported) {
  RegisterViewer("Quorvel Plotter", Log("started"));
  OpenViewer("r", "Quorvel Plotter", {"--refuse"});
  EXPECT_EQ(RunLauncher({"lang=eng", "append=true", "arg=/r.klz"}), 2);
  EXPECT_EQ(Received(Log("r")), "open id=32868 path=/r.klz\n");
  EXPECT_EQ(Dialogs(),
            "dialog=error\ntitle=PlotLauncher\nfont=Arial\nicon=warning\n"
            "text=Could not hand the file over to Quorvel Plotter.\nbutton=OK\nend\n");
}

TEST_F(LauncherProgram, EmptyPathOpensTheViewerAndSendsNothing) {
  RegisterViewer("Quorvel Plotter", Log("started"));
  EXPECT_EQ(RunLauncher({"append=false"}), 0);
  EXPECT_EQ(Received(Log("started")), "");
  // An empty Received would also fit a viewer that never ran; the listening line shows that it
  // did.
  EXPECT_NE(ReadFile(Log("started")).find("listening"), std::string::npos);
}

// The title matches, so only the socket's owner can rule the window out. Append mode then acts as
// if no window were open and starts the registered viewer.
TEST_F(LauncherProgram, SocketsOfOtherUsersAreNotUsed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
  RegisterViewer("Quorvel Plotter", Log("started"));
  OpenViewer("foreign", "Quorvel Plotter");
  ASSERT_EQ(::chown((folder_ + "/foreign.sock").c_str(), 4242, 4242), 0);
  EXPECT_EQ(RunLauncher({"append=true", "arg=/r.klz"}), 0);
  EXPECT_EQ(Received(Log("foreign")), "");
  EXPECT_EQ(Received(Log("started")), "open id=32868 path=/r.klz\npresent\n");
}

}  // namespace
}  // namespace quorvel::launcher
