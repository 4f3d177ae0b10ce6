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

TEST(PlatformFolders, RuntimeFolderIsPrivateAndRefusesForeignOrLinkedFolders) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  EnvGuard env;

  // Created with mode 0700 when missing.
  std::string fresh = temp.path() + "/run";
  env.Set("QUORVEL_RUNTIME_DIR", fresh.c_str());
  EXPECT_EQ(RuntimeFolder(), fresh);
  EXPECT_EQ(ModeOf(fresh), 0700u);

  // Group and other access removed from an existing folder of ours.
  std::string open = temp.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  env.Set("QUORVEL_RUNTIME_DIR", open.c_str());
  EXPECT_EQ(RuntimeFolder(), open);
  EXPECT_EQ(ModeOf(open), 0700u);

  // A link (even to a good folder) and a plain file are refused.
  std::string link = temp.path() + "/link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  env.Set("QUORVEL_RUNTIME_DIR", link.c_str());
  EXPECT_EQ(RuntimeFolder(), "");
  std::string file = temp.path() + "/file";
  std::ofstream(file) << "x";
  env.Set("QUORVEL_RUNTIME_DIR", file.c_str());
  EXPECT_EQ(RuntimeFolder(), "");

  // Without the override: below XDG_RUNTIME_DIR.
  env.Set("QUORVEL_RUNTIME_DIR", nullptr);
  env.Set("XDG_RUNTIME_DIR", temp.path().c_str());
  EXPECT_EQ(RuntimeFolder(), temp.path() + "/quorvel");
  EXPECT_EQ(ModeOf(temp.path() + "/quorvel"), 0700u);
}

TEST(PlatformFolders, ForeignOwnerIsRefused) {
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
