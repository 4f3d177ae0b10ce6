// The main function of every test program: the tests run in a per-user
// runtime folder of their own (locks, sockets, lease files, the serial port
// map), so test programs that run side by side never share a port number or
// a lock, and none touches the user's own folder. A test that needs another
// folder still sets its own.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qvtest::RuntimeFolderEnvironment);
  return RUN_ALL_TESTS();
}
