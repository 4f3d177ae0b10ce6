#include "platform/TraceSink.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Folders.h"

namespace {

// A private runtime folder and module folder for the test, both removed after.
class TraceSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/qv-trace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    const char* old = getenv("QUORVEL_RUNTIME_DIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("QUORVEL_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    std::filesystem::create_directory(root_ + "/bin");
    quorvel::platform::SetModuleFolderOverride(root_ + "/bin");
  }
  void TearDown() override {
    quorvel::platform::SetModuleFolderOverride("");
    if (hadOld_)
      setenv("QUORVEL_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("QUORVEL_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string root_, saved_;
  bool hadOld_ = false;
};

TEST_F(TraceSinkTest, RecordsReachAReceiverWholeAndAreDroppedWithoutOne) {
  const uint8_t record[296] = {1, 2, 3};
  // Nobody listens: dropped at once.
  EXPECT_FALSE(quorvel::platform::SendTraceRecord("Viewer", record, sizeof record));
  {
    quorvel::platform::TraceReceiver receiver("Viewer");
    ASSERT_TRUE(receiver.IsOpen());
    struct stat st {};
    ASSERT_EQ(stat(quorvel::platform::TraceSocketPath("Viewer").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(quorvel::platform::SendTraceRecord("Viewer", record, sizeof record));
    EXPECT_FALSE(quorvel::platform::SendTraceRecord("Other", record, sizeof record));
    uint8_t got[400] = {};
    EXPECT_EQ(receiver.Receive(got, sizeof got, 1000), 296);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(receiver.Receive(got, sizeof got, 10), 0);  // nothing more
  }
  // The receiver removed its socket when it closed.
  EXPECT_FALSE(quorvel::platform::SendTraceRecord("Viewer", record, sizeof record));
}

TEST_F(TraceSinkTest, MarkerIsARegularFileBesideTheExecutable) {
  EXPECT_FALSE(quorvel::platform::TraceMarkerPresent("Viewer.exe"));
  std::filesystem::create_directory(root_ + "/bin/Folder.exe");
  EXPECT_FALSE(quorvel::platform::TraceMarkerPresent("Folder.exe"));
  std::ofstream(root_ + "/bin/Viewer.exe") << "";
  EXPECT_TRUE(quorvel::platform::TraceMarkerPresent("Viewer.exe"));
  EXPECT_FALSE(quorvel::platform::TraceMarkerPresent("../bin/Viewer.exe"));
}

}  // namespace
