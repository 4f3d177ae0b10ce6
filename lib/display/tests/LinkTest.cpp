// Link, frames, device list and enumeration of the four libraries, against
// the simulated display logger behind simulated ports.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "lib/display/tests/Fixture.h"

namespace quorvel::display::testing {
namespace {

using serial::LatchAnswer;

// The four loggers take ports 1 to 4 in the order of Libs(), and the second WKL732 takes port 5.
// The port numbers expected below rest on this order.
TEST_F(DisplayTest, EachLibraryFindsOnlyItsOwnBridgeAndCountsBusyPorts) {
  for (const Lib& lib : Libs()) Attach(lib.model, 0, 0x100 + static_cast<uint32_t>(lib.model));
  auto busy = Attach(DisplayModel::WKL732, 0, 0x999);
  // Works on the busy logger because lastPort_ still holds its port, 5; another Attach before this
  // line would mark the wrong port.
  serial::SimSerialPorts::Instance().SetHeldElsewhere(lastPort_, true);
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    char present[256];
    // 0x55 is neither 0 nor 1, so an entry the scan leaves unwritten fails the check in the loop.
    std::memset(present, 0x55, sizeof present);
    const int32_t n = lib.isConnect(present, 256);
    std::vector<int32_t> ports;
    for (int i = 0; i < 256; ++i) {
      ASSERT_TRUE(present[i] == 0 || present[i] == 1);
      // Entry i stands for port i + 1; ports count from 1.
      if (present[i]) ports.push_back(i + 1);
    }
    EXPECT_EQ(n, static_cast<int32_t>(ports.size()));
    if (lib.model == DisplayModel::WKL732)
      EXPECT_EQ(ports, (std::vector<int32_t>{1, 5}));  // the busy one counts
    else
      EXPECT_EQ(ports, std::vector<int32_t>{1 + static_cast<int32_t>(lib.model)});
    // A count below the port leaves it out and writes only `count` bytes.
    char small[2] = {7, 7};
    // With a count of 1 only port 1 is looked at. WKL732 has a logger there; the loggers of the
    // others sit on ports 2 to 4, so they report 0.
    EXPECT_EQ(lib.isConnect(small, 1), lib.model == DisplayModel::WKL732 ? 1 : 0);
    EXPECT_EQ(lib.isConnect(small, 0), 0);
    // The second byte still holds its 7, so neither the count of 1 nor the count of 0 wrote beyond
    // its range.
    EXPECT_EQ(small[1], 7);
    // 256 is the largest count accepted. A larger or negative count and a null array are argument
    // errors, while a count of 0 is valid and finds nothing.
    EXPECT_EQ(lib.isConnect(present, 257), QVDISPLAY_ARGUMENT_ERR);
    EXPECT_EQ(lib.isConnect(present, -1), QVDISPLAY_ARGUMENT_ERR);
    EXPECT_EQ(lib.isConnect(nullptr, 1), QVDISPLAY_ARGUMENT_ERR);
  }
  // The busy port cannot be identified: three tries, then "in use".
  uint32_t serial = 0;
  int16_t model = 0;
  char names[16];
  EXPECT_EQ(QvWKL732Com_GetConctMachInfo(5, &serial, &model, names, names + 8), QVDISPLAY_DEVICE_IN_USE);
  // The refusal comes from opening the port, so no request got as far as the logger.
  EXPECT_TRUE(busy->Transcript().empty());
  // Without ids for its bridge a library finds nothing.
  serial::ClearBridgeIds();
  char present[4];
  // The WKL732 loggers are still attached; it is the ids that tie a library to its ports.
  EXPECT_EQ(QvWKL732Com_IsConnect(present, 4), 0);
}

TEST_F(DisplayTest, IdentificationReadsThreeInfoBlocksAndFillsTheDeviceList) {
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    DisplayLoggerConfig config;
    // 30 characters, so the 32-byte name ends in two zero bytes. The two fields below hold 7 and 8
    // characters: one is padded with a zero, the other fills its place and has no terminator.
    config.name = "Hall 3 sensor with a long name";
    config.field1 = "Field-A";
    config.field2 = "Field-B!";
    auto logger = Attach(lib.model, 10, 0x321, 0, config);
    uint32_t serial = 0;
    int16_t model = 0;
    char names[33] = {};
    ASSERT_EQ(lib.identify(lastPort_, &serial, &model, names), 0);
    EXPECT_EQ(serial, SerialFor(lib.model, 0x321));
    EXPECT_EQ(static_cast<uint16_t>(model), lib.ownModelCode);
    if (lib.model == DisplayModel::WKL732 || lib.model == DisplayModel::WKL730) {
      // The explicit length makes the comparison cover the padding byte as well, and keeps it
      // inside a field without a terminator.
      EXPECT_EQ(std::string(names, 8), std::string("Field-A\0", 8));
      EXPECT_EQ(std::string(names + 8, 8), "Field-B!");
    } else {
      EXPECT_EQ(std::string(names, 32), std::string("Hall 3 sensor with a long name\0\0", 32));
    }
    const auto info = FramesOf(*logger, 0x55);
    ASSERT_EQ(info.size(), 3u);
    // A request without data is 7 bytes: start byte, command, sub-code, two length bytes and two
    // sum bytes. The other two info requests carry one data byte and so have 8.
    EXPECT_EQ(info[0].bytes.size(), 7u);
    // Length 1 and sum 0x58 are both sent low byte first. The sum runs over all bytes before it:
    // 0x01 + 0x55 + 0x01 + 0x01 + 0x00 + 0x00 = 0x58.
    EXPECT_EQ(info[1].bytes, (Bytes{0x01, 0x55, 0x01, 0x01, 0x00, 0x00, 0x58, 0x00}));
    EXPECT_EQ(info[2].bytes.size(), 8u);
    // Known now: another export reaches it.
    int16_t code = 0;
    EXPECT_EQ(lib.getMacCode(serial, &code), 0);
    EXPECT_EQ(static_cast<uint16_t>(code), lib.ownModelCode);
    // Empties the ports for the next library; its bridge ids are set anew by Attach.
    serial::SimSerialPorts::Instance().Clear();
  }
}

TEST_F(DisplayTest, LatchAndModelTestsPerLibrary) {
  struct Case {
    const char* what;
    int32_t latch;  // -1 fails, -2 unsupported
    // In the rows with -1 the latch ends the identification before an info block is requested, so
    // the model code plays no part there.
    int32_t modelCode;
    // Indexed by the enum's value. The last row shows that KL32Ui and KL30Ui accept another model
    // code, while the two radio libraries refuse it with different codes.
    int32_t expected[4];  // WKL732, KL32Ui, KL30Ui, WKL730
  } cases[] = {
      {"bit 3 clear", 0xF7, -1, {-20, -20, -20, -20}},
      {"latch fails", -1, -1, {-21, -21, -21, -21}},
      {"no latch", -2, -1, {-23, -23, -23, -24}},
      {"other model", 0x08, 0x0101, {-22, 0, 0, -23}},
  };
  for (const Case& c : cases) {
    for (const Lib& lib : Libs()) {
      SCOPED_TRACE(std::string(c.what) + " " + lib.name);
      DisplayLoggerConfig config;
      config.modelCode = c.modelCode;
      auto logger = Attach(lib.model, 0, 0x4000 + static_cast<uint32_t>(lib.model), 0, config);
      // 0xF7 has all bits of the low byte set except bit 3, so the refusal can only come from that
      // bit.
      if (c.latch >= 0) logger->SetLatch(static_cast<uint16_t>(c.latch));
      if (c.latch == -1) logger->SetLatchAnswer(LatchAnswer::Failed);
      if (c.latch == -2) logger->SetLatchAnswer(LatchAnswer::NotSupported);
      uint32_t serial = 0;
      int16_t model = 0;
      char names[32] = {};
      const int32_t expected = c.expected[static_cast<int>(lib.model)];
      EXPECT_EQ(lib.identify(lastPort_, &serial, &model, names), expected);
      // A failed identification enters nothing.
      if (expected != 0) {
        // Asks for the serial this logger would have been entered under. -32 is the answer for a
        // serial that is not in the library's device list; null outputs are allowed here.
        EXPECT_EQ(lib.getRcvStatus(SerialFor(lib.model, 0x4000 + static_cast<uint32_t>(lib.model)), nullptr,
                                   nullptr),
                  -32);
      }
      // The latch is read before the info blocks.
      if (c.latch != 0x08) {
        // No 0x55 frame at all means that the identification stopped at the latch.
        EXPECT_TRUE(FramesOf(*logger, 0x55).empty());
      }
      serial::SimSerialPorts::Instance().Clear();
    }
  }
}

TEST_F(DisplayTest, LoggerMovedToAnotherPortIsReachedThereOnceIdentifiedAgain) {
  const Lib& lib = Libs()[0];
  auto logger = Attach(lib.model, 0, 0x77, 3);
  const uint32_t serial = Identify(lib);
  serial::SimSerialPorts::Instance().Detach(3);
  int16_t code = 0;
  // The device list still holds the serial with port 3, and a call does not search other ports for
  // it.
  EXPECT_EQ(lib.getMacCode(serial, &code), QVDISPLAY_DEVICE_OPEN_ERR);  // the old port is gone
  // Attached directly, since Attach of the fixture would build a new logger. The ids must be those
  // the fixture gave to WKL732, 0x2F1D and 0x0700, or the library would not take the port as its
  // own.
  serial::SimSerialPorts::Instance().Attach(logger, 0x2F1D, 0x0700, 9);
  lastPort_ = 9;
  // The same serial comes back, and its entry now leads to port 9.
  EXPECT_EQ(Identify(lib), serial);
  EXPECT_EQ(lib.getMacCode(serial, &code), 0);
  EXPECT_EQ(lib.getMacCode(serial + 1, &code), QVDISPLAY_DEVICE_OPEN_ERR);  // never identified
}

// Each case spoils one property of the reply and expects the code of the check that notices it.
// Light and CO2 libraries agree except on status 0x35, which is -14 for light and -10, the code
// that status 0x0F also gets, for CO2.
TEST_F(DisplayTest, ReplyChecksInOrder) {
  struct Case {
    DisplayFault fault;
    int32_t light, co2;
  } cases[] = {
      {{DisplayFault::Kind::Silent}, -6, -6},
      {{DisplayFault::Kind::NoSoh}, -6, -6},
      {{DisplayFault::Kind::WrongCommand}, -7, -7},
      {{DisplayFault::Kind::Status, 0x15}, -8, -8},
      {{DisplayFault::Kind::Status, 0x09}, -9, -9},
      {{DisplayFault::Kind::Status, 0x35}, -14, -10},
      {{DisplayFault::Kind::Status, 0x0F}, -10, -10},
      {{DisplayFault::Kind::WrongLength}, -11, -11},
      {{DisplayFault::Kind::BadSum}, -12, -12},
      {{DisplayFault::Kind::DataSize, 2}, -5, -5},  // a whole frame, but not the length expected
      {{DisplayFault::Kind::Short, 14}, -11, -11},
  };
  for (const Lib& lib : Libs()) {
    auto logger = Attach(lib.model, 0, 0x55);
    // Identified before a fault is injected, so the device list has the entry and the fault meets
    // the request under test.
    const uint32_t serial = Identify(lib);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lib.name) + " fault " + std::to_string(static_cast<int>(c.fault.kind)));
      DisplayFault fault = c.fault;
      // Ties the fault to command 0x35, the one getMacCode sends.
      fault.command = 0x35;
      logger->InjectFault(fault);
      int16_t code = 0;
      EXPECT_EQ(lib.getMacCode(serial, &code), lib.channels == 4 ? c.light : c.co2);
    }
    serial::SimSerialPorts::Instance().Clear();
  }
}

// The same serial is known to one library and unknown to another in the same process. Unknown
// serials get different codes by export: an open error from GetMacCode, QVDISPLAY_BUFARIA_ERR from
// CancelDownload.
TEST_F(DisplayTest, TwoLibrariesKeepTheirOwnDeviceLists) {
  Attach(DisplayModel::WKL732, 0, 0x10);
  const uint32_t serial = Identify(Libs()[0]);
  int16_t code = 0;
  EXPECT_EQ(QvWKL732Com_GetMacCode(serial, &code), 0);
  EXPECT_EQ(QvKl32UiCom_GetMacCode(serial, &code), QVDISPLAY_DEVICE_OPEN_ERR);
  EXPECT_EQ(QvKl32UiCom_CancelDownload(serial), QVDISPLAY_BUFARIA_ERR);
}

TEST_F(DisplayTest, MultibyteNameCopyDropsALeadByteWhoseTrailByteIsCutOff) {
  env_.Set("QUORVEL_CODEPAGE", "932");
  DisplayLoggerConfig config;
  config.field1 = "abcdef\x82\xA0";  // the lead byte at the last place keeps its trail byte
  config.field2 = "abcdefg\x82";     // a lead byte at the last place has no room for its trail byte
  Attach(DisplayModel::WKL732, 0, 0x22, 0, config);
  uint32_t serial = 0;
  int16_t model = 0;
  char names[16];
  // A filler that is neither zero nor part of the names, so the zero expected in place of the
  // dropped lead byte must have been written by the copy.
  std::memset(names, 0x7E, sizeof names);
  ASSERT_EQ(QvWKL732Com_GetConctMachInfo(lastPort_, &serial, &model, names, names + 8), 0);
  EXPECT_EQ(std::string(names, 8), "abcdef\x82\xA0");
  EXPECT_EQ(std::string(names + 8, 8), std::string("abcdefg\0", 8));
  // The raw copy of the CO2 radio model keeps the byte.
  serial::SimSerialPorts::Instance().Clear();
  Attach(DisplayModel::WKL730, 0, 0x22, 0, config);
  ASSERT_EQ(QvWKL730Com_GetConctMachInfo(lastPort_, &serial, &model, names, names + 8), 0);
  // Same config and code page as above, so the difference lies in the library alone.
  EXPECT_EQ(std::string(names + 8, 8), "abcdefg\x82");
}

}  // namespace
}  // namespace quorvel::display::testing

namespace quorvel::display::testing {
namespace {

// The chip runtime is loaded from the library's own folder, by its path: a
// copy of the library in a folder without the runtime cannot read the latch.
TEST_F(DisplayTest, ChipRuntimeComesFromTheLibrarysOwnFolderOnly) {
  Attach(DisplayModel::WKL732, 0, 0x33);
  const std::string folder = runtime_.path() + "/lib";
  std::filesystem::create_directory(folder);
  // The copy is a second instance of the library, loaded from its own path beside the one this
  // test is linked with.
  std::filesystem::copy_file(QV_LIB_WKL732, folder + "/libQvWKL732Com.so");
  void* copy = dlopen((folder + "/libQvWKL732Com.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(copy, nullptr) << dlerror();
  using IdentifyFn = int32_t (*)(int32_t, uint32_t*, int16_t*, char*, char*);
  // Looked up through the handle of the copy; a direct call by name would run the linked library,
  // which has the runtime beside it.
  auto identify = reinterpret_cast<IdentifyFn>(dlsym(copy, "QvWKL732Com_GetConctMachInfo"));
  ASSERT_NE(identify, nullptr);
  uint32_t serial = 0;
  int16_t model = 0;
  char names[16];
  // -23 is the code WKL732 also gives when the latch cannot be read because it is not supported.
  EXPECT_EQ(identify(lastPort_, &serial, &model, names, names + 8), -23);
  // Beside the runtime it reads the latch.
  std::filesystem::create_symlink(std::filesystem::path(QV_LIB_WKL732).parent_path() / "libCP210xRuntime.so",
                                  folder + "/libCP210xRuntime.so");
  // The same loaded copy succeeds now, so a failed search for the runtime must not be remembered
  // between calls.
  EXPECT_EQ(identify(lastPort_, &serial, &model, names, names + 8), 0);
  // Unloads the code `identify` points into, so it has to follow the last call.
  dlclose(copy);
}

}  // namespace
}  // namespace quorvel::display::testing
