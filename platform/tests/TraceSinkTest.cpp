/*
 * Checks that trace records travel through a socket to a receiver chosen by name, and that a
 * marker file is recognised only under strict conditions. The fixture points the runtime and
 * module folders into a temporary folder, so neither test touches the user's own. The round trip
 * is a member function because one test runs it under a short and then a very long runtime path.
 */
#include "platform/TraceSink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Folders.h"
#include "tests/support/TestSupport.h"

namespace {

// A private runtime folder and module folder for the test, both removed after.
class TraceSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    env_.Set("QUORVEL_RUNTIME_DIR", folder_ / "run");
    quorvel::platform::SetModuleFolderOverride(folder_.Folder("bin"));
  }
  void TearDown() override { quorvel::platform::SetModuleFolderOverride(""); }
  void RecordsReachAReceiver();

  // Declared before root_, which binds to this object's path while the fixture is being built.
  qvtest::TempFolder folder_{"trace"};
  const std::string& root_ = folder_.path();
  qvtest::EnvGuard env_;
};

TEST_F(TraceSinkTest, RecordsReachAReceiverWholeAndAreDroppedWithoutOne) {
  RecordsReachAReceiver();
  // In a runtime folder whose sockets' paths are too long for a socket address.
  env_.Set("QUORVEL_RUNTIME_DIR", folder_.Folder(std::string(150, 'h')) + "/run");
  RecordsReachAReceiver();
}

void TraceSinkTest::RecordsReachAReceiver() {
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
    // The name picks the receiver: an open "Viewer" doesn't take records meant for "Other".
    EXPECT_FALSE(quorvel::platform::SendTraceRecord("Other", record, sizeof record));
    // Larger than the record, so a result of 296 is the record's own length and not the buffer's
    // limit.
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
  // A folder with the right name must not count as a marker.
  std::filesystem::create_directory(root_ + "/bin/Folder.exe");
  EXPECT_FALSE(quorvel::platform::TraceMarkerPresent("Folder.exe"));
  std::ofstream(root_ + "/bin/Viewer.exe") << "";
  EXPECT_TRUE(quorvel::platform::TraceMarkerPresent("Viewer.exe"));
  // This path leads to the file just found, so the refusal is due to the folder parts in the name.
  EXPECT_FALSE(quorvel::platform::TraceMarkerPresent("../bin/Viewer.exe"));
}

}  // namespace
