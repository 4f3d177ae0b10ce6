#include "platform/Folders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace quorvel::platform;
using qvtest::EnvGuard;
using qvtest::TempFolder;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PlatformFolders, ModuleFolderHoldsTheRunningExecutable) {
  std::string path = ModuleFilePath();
  std::string folder = ModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(path.rfind(folder + "/", 0), 0u);
  EXPECT_EQ(path.find('/', folder.size() + 1), std::string::npos);
  EXPECT_EQ(access(path.c_str(), X_OK), 0);

  SetModuleFolderOverride("/opt/quorvel/bin/");
  EXPECT_EQ(ModuleFolder(), "/opt/quorvel/bin");
  EXPECT_EQ(ModuleFilePath(), "/opt/quorvel/bin" + path.substr(folder.size()));
  SetModuleFolderOverride("/");
  EXPECT_EQ(ModuleFolder(), "/");
  EXPECT_EQ(ModuleFilePath(), path.substr(folder.size()));
  SetModuleFolderOverride("");
  EXPECT_EQ(ModuleFolder(), folder);
}

TEST(PlatformFolders, DocumentsFolderIsAnAbsolutePath) {
  std::string docs = DocumentsFolder();
  ASSERT_FALSE(docs.empty());
  EXPECT_EQ(docs[0], '/');
}

TEST(PlatformFolders, RuntimeFolderIsUsedOnlyWhenOursRealAndPrivate) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  EnvGuard env;

  // Made with mode 0700 when missing, whatever the umask.
  const std::string fresh = temp / "run";
  env.Set("QUORVEL_RUNTIME_DIR", fresh + "/");
  const mode_t umaskBefore = umask(0277);
  const RuntimeFolderState made = CheckRuntimeFolder();
  umask(umaskBefore);
  EXPECT_EQ(made.folder, fresh);
  EXPECT_EQ(made.problem, "");
  EXPECT_EQ(ModeOf(fresh), 0700u);
  EXPECT_EQ(RuntimeFolder(), fresh);

  const std::string open = temp.Folder("open");
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const std::string link = temp / "link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  const std::string file = temp / "file";
  ASSERT_TRUE(qvtest::WriteFile(file, "x"));
  // Another user's folder: one made here and given away when the test may,
  // else the root folder.
  std::string foreign = "/";
  if (geteuid() == 0) {
    foreign = temp.Folder("foreign");
    ASSERT_EQ(chmod(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  const std::string foreignUid = geteuid() == 0 ? "65534" : "0";
  const struct {
    std::string folder, problem;
  } refused[] = {
      {open, "has mode 0755, not 0700"},
      {link, "is a symbolic link"},
      {file, "is not a folder"},
      {foreign, "belongs to another user (uid " + foreignUid + ")"},
      {"relative/run", "is not an absolute path"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.folder);
    env.Set("QUORVEL_RUNTIME_DIR", c.folder);
    const RuntimeFolderState state = CheckRuntimeFolder();
    EXPECT_EQ(state.folder, c.folder);
    EXPECT_EQ(state.problem, c.problem);
    EXPECT_EQ(RuntimeFolder(), "");
  }
  // Refused as it was found: neither repaired nor followed.
  EXPECT_EQ(ModeOf(open), 0755u);
  EXPECT_EQ(ModeOf(fresh), 0700u);
}

TEST(PlatformFolders, RuntimeFolderDefaultsToXdgRuntimeElseTheHomeFolder) {
  TempFolder temp;
  EnvGuard env;
  env.Set("QUORVEL_RUNTIME_DIR", nullptr);
  // A home folder of 150 characters: far too long for a socket address
  // together with the names made in the runtime folder, which takes it all
  // the same (its sockets are reached through the folder).
  std::string home = temp.path() + "/";
  ASSERT_LT(home.size(), 150u);
  home += std::string(150 - home.size(), 'h');
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  env.Set("HOME", home);
  // Below the home folder: quorvel-run- and eight hexadecimal digits of the
  // host name's hash.
  const std::string prefix = home + "/.cache/quorvel-run-";
  auto isInHome = [&](const std::string& folder) {
    return folder.size() == prefix.size() + 8 && folder.compare(0, prefix.size(), prefix) == 0 &&
           folder.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
  };

  // Below a private XDG_RUNTIME_DIR.
  const std::string xdg = temp.Folder("xdg");
  ASSERT_EQ(chmod(xdg.c_str(), 0700), 0);
  env.Set("XDG_RUNTIME_DIR", xdg);
  EXPECT_EQ(RuntimeFolder(), xdg + "/quorvel");
  EXPECT_EQ(ModeOf(xdg + "/quorvel"), 0700u);

  // An XDG_RUNTIME_DIR others may enter (or none at all) is not a place for
  // it: the folder goes below the user's own home, never into a shared
  // temporary folder.
  ASSERT_EQ(chmod(xdg.c_str(), 0755), 0);
  const std::string inHome = RuntimeFolder();
  EXPECT_TRUE(isInHome(inHome)) << inHome;
  env.Set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(RuntimeFolder(), inHome);
  EXPECT_EQ(ModeOf(inHome), 0700u);
  EXPECT_EQ(ModeOf(home + "/.cache"), 0700u);
}
TEST(PlatformFolders, EnsurePrivateFolderRefusesForeignOwner) {
  if (geteuid() != 0) {
    EXPECT_FALSE(EnsurePrivateFolder("/tmp"));  // root's folder
    return;
  }
  TempFolder temp;
  std::string foreign = temp.path() + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(EnsurePrivateFolder(foreign));
}

}  // namespace

TEST(PlatformFolders, UserFoldersFollowTheXdgVariablesElseTheHomeFolder) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  struct Case {
    const char* var;
    std::string (*folder)();
    const char* fallback;
  };
  for (const Case& c : {Case{"XDG_CACHE_HOME", UserCacheFolder, "/home/u/.cache"},
                        Case{"XDG_DATA_HOME", UserDataFolder, "/home/u/.local/share"},
                        Case{"XDG_CONFIG_HOME", UserConfigFolder, "/home/u/.config"}}) {
    SCOPED_TRACE(c.var);
    env.Set(c.var, "/x/y");
    EXPECT_EQ(c.folder(), "/x/y");
    // A relative value does not count: the home folder's default holds.
    env.Set(c.var, "rel/dir");
    EXPECT_EQ(c.folder(), c.fallback);
    env.Set(c.var, nullptr);
    EXPECT_EQ(c.folder(), c.fallback);
    env.Set("HOME", nullptr);
    EXPECT_EQ(c.folder(), "");
    env.Set("HOME", "/home/u");
  }
}
