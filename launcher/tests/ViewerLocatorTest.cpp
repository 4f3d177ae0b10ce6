#include "launcher/ViewerLocator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "launcher/ViewerChannel.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace quorvel::launcher {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(LauncherExecLine, Split) {
  const struct {
    std::string exec;
    Args args;
  } cases[] = {
      {"/opt/plotter/QuorvelPlotter %f", {"/opt/plotter/QuorvelPlotter"}},
      {"\"/opt/my plotter/QuorvelPlotter\" \"%f\"", {"/opt/my plotter/QuorvelPlotter"}},
      {"plotter --title \"a \\\"b\\\" \\$c\" %U --x=%%d", {"plotter", "--title", "a \"b\" $c", "--x=%d"}},
      {"  /bin/v   --flag  ", {"/bin/v", "--flag"}},
      {"\"/bin/unclosed", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitExecLine(c.exec), c.args) << c.exec;
}

class LauncherLocator : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = temp_.path();
    ASSERT_FALSE(top_.empty());
    for (const char* d : {"data/applications", "sys/applications", "config/QuorvelPlotter", "opt/my plotter"})
      fs::create_directories(top_ + "/" + d);
    setenv("XDG_DATA_HOME", (top_ + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (top_ + "/sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (top_ + "/config").c_str(), 1);
    program_ = top_ + "/opt/my plotter/QuorvelPlotter";
    std::ofstream(program_) << "#!/bin/sh\n";
    ::chmod(program_.c_str(), 0755);
  }
  void Desktop(const std::string& where, const std::string& body) {
    std::ofstream(top_ + "/" + where + "/applications/QuorvelPlotter.desktop") << body;
  }
  void Config(const std::string& body) { std::ofstream(top_ + "/config/QuorvelPlotter/viewer.conf") << body; }

  qvtest::TempFolder temp_{"locator"};
  std::string top_, program_;
};

TEST_F(LauncherLocator, DesktopEntryFirstThenInstallLocation) {
  EXPECT_FALSE(FindViewer());  // nothing registered

  Config("# where the viewer lives\nInstallLocation=" + top_ + "/opt/my plotter/\n");
  EXPECT_EQ(FindViewer(), Args{program_});

  // A system entry with a quoted program path and placeholder.
  Desktop("sys",
          "[Desktop Entry]\nType=Application\nName=Plotter\nExec=\"" + program_ + "\" --new-window \"%f\"\n");
  EXPECT_EQ(FindViewer(), (Args{program_, "--new-window"}));

  // The user's entry wins; one whose program is missing falls back to the install location.
  Desktop("data", "[Desktop Entry]\nExec=" + top_ + "/opt/missing %f\n");
  EXPECT_EQ(FindViewer(), Args{program_});

  // Keys of other groups do not count.
  Desktop("data", "[Desktop Action x]\nExec=/bin/sh\n[Desktop Entry]\nExec=" + top_ +
                      "/opt/my\\splotter/QuorvelPlotter\n");
  EXPECT_EQ(FindViewer(), Args{program_});

  // A hidden entry is deleted: nothing from the entries; a file that is not executable does not count.
  Desktop("data", "[Desktop Entry]\nExec=/bin/sh\nHidden=true\n");
  ::chmod(program_.c_str(), 0644);
  EXPECT_FALSE(FindViewer());
}

TEST(LauncherStart, ViewerWithoutAWindowOrThatEndsIsNotStarted) {
  qvtest::PrivateRuntimeFolder runtime;
  const std::string folder = ViewerSocketFolder();
  ASSERT_FALSE(folder.empty());
  ViewerWindow w;
  EXPECT_FALSE(StartViewer({QV_STANDIN_VIEWER, "--no-window", "--lifetime-ms", "1500", "--log", "/dev/null"},
                           folder, std::chrono::milliseconds(300), w));
  // A viewer that ends is given up as it ends, not when the wait (a minute
  // here) runs out; one that cannot start, at once.
  const int64_t before = quorvel::platform::VirtualMillis();
  EXPECT_FALSE(StartViewer({"/bin/false"}, folder, std::chrono::minutes(1), w));
  EXPECT_LT(quorvel::platform::VirtualMillis() - before, 60000);
  const int64_t beforeMissing = quorvel::platform::VirtualMillis();
  EXPECT_FALSE(StartViewer({"/nonexistent/viewer"}, folder, std::chrono::minutes(1), w));
  EXPECT_EQ(quorvel::platform::VirtualMillis() - beforeMissing, 0);
}

}  // namespace
}  // namespace quorvel::launcher
