// The remote units' settings block and the Bluetooth LE download records.
#include <gtest/gtest.h>

#include "com/records/BleRecords.h"
#include "com/records/RecvData.h"

using namespace quorvel::com;
using mirel::com::WKL766BRecordData;
using settings::Bytes;

TEST(RemoteUnitSettings, Getters) {
  Bytes block(64, 0);
  block[62] = 0xA4;
  block[28] = 0x4B;
  settings::RecvData_WKL767BLx lx(block);
  EXPECT_TRUE(lx.isLx());
  EXPECT_EQ(lx.getSubType(), 166);
  EXPECT_EQ(lx.chType(0), 154);
  block[28] = 0x87;
  EXPECT_FALSE(settings::RecvData_RemoteUnit(block).isLx());

  Bytes b(64, 0);
  b[52] = 'A';
  b[53] = 'B';
  EXPECT_EQ(settings::RecvData_RemoteUnit(b).getName(), "AB");
  b[20] = 0x60, b[21] = 0xF0;  // -4000
  b[22] = 100;
  settings::RecvData_WKL764B unit(b);
  EXPECT_FALSE(unit.enableLowerLimit(0));
  EXPECT_TRUE(unit.enableUpperLimit(0));
  try {
    unit.judgeTime(1);
    FAIL();
  } catch (const settings::IllegalChannel& e) {
    EXPECT_EQ(e.name, "judgeTime.ch");
  }
  EXPECT_EQ(settings::RecvData_RemoteUnit(Bytes(10, 0)).getModelCode(), 0u);
  EXPECT_EQ(settings::RecvData_WKL769B(Bytes(10, 0)).upperLimit(1), 0);  // short block reads as zeros
}

TEST(BleRecords, RecordCountOfTheRemoteUnits) {
  WKL766BRecordData r;
  EXPECT_EQ(r.getRecordCount(), 0u);
  r.header.assign(15, 0);
  EXPECT_EQ(r.getRecordCount(), 0u);  // a header under 16 bytes has no count
  r.header.assign(48, 0);
  r.header[14] = 40;
  r.header[22] = (66 << 1) & 0xFF;  // serial 0x00840000: model code 66, two channels
  EXPECT_EQ(r.getRecordCount(), 10u);
  r.header[22] = (64 << 1) & 0xFF;
  EXPECT_EQ(r.getRecordCount(), 20u);
}
