/*
 * Checks that a file is reached from a base folder by a list of path parts, without leaving that
 * folder. One test splits relative paths purely as text; the other builds a real tree with links,
 * a named pipe and a file outside the base, then compares the errno of each refused open. The
 * parts handed to the open calls have the same form as those the splitter produces.
 */
#include "platform/FileBeneath.h"
#include "platform/tests/TestEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace quorvel::platform;
using quorvel::testing::TempFolder;

TEST(PlatformFileBeneath, RelativePathTable) {
  struct Case {
    const char* path;
    bool ok;
    std::vector<std::string> parts;
    bool folder;
  } cases[] = {
      {"a.html", true, {"a.html"}, false},
      {"js/main.js", true, {"js", "main.js"}, false},
      {"sub/", true, {"sub"}, true},
      {"", false, {}, false},
      {"/etc/passwd", false, {}, false},
      {"a//b", false, {}, false},
      {"./a", false, {}, false},
      {"a/../b", false, {}, false},
      {"..", false, {}, false},
      {"a/..", false, {}, false},
      {"a\\b", false, {}, false},
      {"a/", true, {"a"}, true},
      {"/", false, {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    bool folder = false;
    EXPECT_EQ(SplitRelativePath(c.path, parts, &folder), c.ok) << c.path;
    // Parts and folder flag are compared for accepted paths alone; after a refusal their contents
    // are left open.
    if (!c.ok) continue;
    EXPECT_EQ(parts, c.parts) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
  std::vector<std::string> parts;
  // The explicit length of 3 keeps the NUL inside the string; from the bare literal it would end
  // at "a". The folder flag may be null.
  EXPECT_FALSE(SplitRelativePath(std::string("a\0b", 3), parts, nullptr));
}

TEST(PlatformFileBeneath, OpensOnlyRegularFilesAndNeverFollowsALinkBelowTheBase) {
  TempFolder tmp;
  namespace fs = std::filesystem;
  const std::string base = tmp.path() + "/pages", outside = tmp.path() + "/outside";
  fs::create_directories(base + "/sub");
  fs::create_directories(outside);
  std::ofstream(base + "/sub/page.html") << "page";
  std::ofstream(outside + "/secret.txt") << "secret";
  fs::create_symlink(outside + "/secret.txt", base + "/secret.txt");
  fs::create_symlink(outside, base + "/out");
  fs::create_symlink("sub", base + "/alias");
  ASSERT_EQ(::mkfifo((base + "/pipe").c_str(), 0600), 0);
  // The base itself may be reached through a link.
  fs::create_symlink(base, tmp.path() + "/pages-link");

  std::string text;
  EXPECT_TRUE(ReadFileBeneath(tmp.path() + "/pages-link", {"sub", "page.html"}, text));
  EXPECT_EQ(text, "page");
  // A link as the last part gives ELOOP, but a link used as a folder on the way gives ENOTDIR,
  // even for alias, whose target lies inside the base.
  struct Case {
    std::vector<std::string> parts;
    int error;
  } cases[] = {
      {{"secret.txt"}, ELOOP},
      {{"out", "secret.txt"}, ENOTDIR},
      {{"alias", "page.html"}, ENOTDIR},
      {{"sub"}, EISDIR},
      {{"pipe"}, EINVAL},
      {{"missing.html"}, ENOENT},
      {{"sub", "none"}, ENOENT},
      {{}, EISDIR},
  };
  for (const auto& c : cases) {
    // Cleared so that a value left by the previous case cannot pass for this one's.
    errno = 0;
    const int fd = OpenFileBeneath(base, c.parts);
    EXPECT_EQ(fd, -1) << testing::PrintToString(c.parts);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(errno, c.error) << testing::PrintToString(c.parts);
    EXPECT_FALSE(ReadFileBeneath(base, c.parts, text));
  }
}
