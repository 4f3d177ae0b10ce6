// Exports of the serial collector library (libWKL73C_01_DLL.so): the link
// exports, the port exports and the command exports for the loggers in front
// of the collector, the collector itself and its remote units.
//
// Every command export returns 1 on success and 0 on failure (or -1 where
// noted), the cause staying in the error state (GetLastErrState). Results go
// into the receive record (PcGetDataAll.h). One call at a time.
//
// Every export has C linkage except W7HeaderSetAll, which keeps C++ linkage.
// Text arguments (names, start times) are copied up to their field size or
// their first zero byte, whichever comes first; null counts as empty.
#pragma once

#include <stdint.h>

#include "lib/collector/PcGetDataAll.h"

#if defined(QV_WKL73C_BUILD)
#define QV_WKL73C_API __attribute__((visibility("default")))
#else
#define QV_WKL73C_API
#endif

// A port handle: identifies the library's open port; -1 is none.
#define WKL_NO_HANDLE (-1)

#ifdef __cplusplus
extern "C" {
#endif

// Line settings of the port exports WKLGetStatus and WKLSetStatus.
typedef struct WKLLINESETTINGS {
  uint32_t baudRate;
  uint8_t dataBits;
  uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits;  // 0 one, 1 one and a half, 2 two
  uint8_t parityCheck;
  uint8_t ctsFlow;
  uint8_t xonXoff;
  uint8_t reserved[2];
} WKLLINESETTINGS;

// Link.
QV_WKL73C_API int32_t DllInitFunc(int32_t port, int32_t baud);
QV_WKL73C_API int32_t DllEndFunc(void);
QV_WKL73C_API _PC_GET_DATA_ALL* GetRecvAllData(void);
QV_WKL73C_API int32_t GetLastErrState(void);
QV_WKL73C_API void ClearError(void);
QV_WKL73C_API void ClearCancellFlag(void);
QV_WKL73C_API int32_t BaudRateSet(int32_t selector);
QV_WKL73C_API int32_t BaudRateSetA(int32_t baud);
QV_WKL73C_API int32_t Wr_Send_BreakCommand(void);

// Port.
QV_WKL73C_API int32_t WKLOpenComm(int32_t port, int32_t inQueue, int32_t outQueue);
QV_WKL73C_API int32_t WKLCloseComm(int32_t* handle);
QV_WKL73C_API int32_t CloseComm(void);
QV_WKL73C_API int32_t WKLWriteComm(int32_t handle, const uint8_t* bytes, int32_t count);
QV_WKL73C_API int32_t WKLReadComm(int32_t handle, uint8_t* buffer, int32_t count);
QV_WKL73C_API int32_t WKLFlushComm(int32_t handle, int32_t which);
QV_WKL73C_API int32_t WKLGetStatus(int32_t handle, WKLLINESETTINGS* settings);
QV_WKL73C_API int32_t WKLSetStatus(int32_t handle, const WKLLINESETTINGS* settings);

// Logger commands.
QV_WKL73C_API int32_t W7RecStart(void);
QV_WKL73C_API int32_t W7RevRecStart(uint32_t time);
QV_WKL73C_API int32_t W7RecStop(void);
QV_WKL73C_API int32_t W7CrntDataGet(void);
QV_WKL73C_API int32_t W7GetCrtData(void);
QV_WKL73C_API int32_t W7GetDataCount(void);
QV_WKL73C_API int32_t W7MachineCodeGet(void);
QV_WKL73C_API int32_t W77iMachineCodeGet(int32_t sub);
QV_WKL73C_API int32_t W7MachineNameGet(void);
QV_WKL73C_API int32_t W7UnitSet(int32_t unit);
QV_WKL73C_API int32_t WKLDisplayChange(int32_t selection);
QV_WKL73C_API int32_t W78PT_SelectSensor(int32_t selection);  // second name of WKLDisplayChange
// Recording settings and start (settings block of command 0x3D): a1
// interval; a2, a3 texts of 8 bytes; a4 a text of 14 bytes; a5 ... a11
// bytes; a12, a13 16-bit values; a14 a byte; a15 a 32-bit value; a16, a17 bytes.
QV_WKL73C_API int32_t W7DataSetStart(uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5,
                                     uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11,
                                     uint16_t a12, uint16_t a13, uint8_t a14, uint32_t a15, uint8_t a16,
                                     uint8_t a17);
QV_WKL73C_API int32_t DataSetStart_KL77i(const uint8_t* block64);
QV_WKL73C_API int32_t W7DataSetStart_KL7S(uint16_t a1, const char* a2, const char* a3, uint8_t a4, uint8_t a5,
                                          uint8_t a6, uint8_t a7, uint8_t a8, uint16_t a9, uint16_t a10,
                                          uint16_t a11, uint8_t a12, uint8_t a13, uint8_t a14, uint32_t a15);
QV_WKL73C_API int32_t W7ComReq(uint16_t value);
QV_WKL73C_API int32_t W7ComCancel(void);
// Start of a download: *count bytes wanted (0: all); the logger's recorded
// byte count caps it and is written back. Leaves the port open.
QV_WKL73C_API int32_t W7InitDataGet(uint32_t* count, int32_t kind);
// Block reads of a download (into the data buffer at block * 1024); they
// leave the port open for the next block.
QV_WKL73C_API int32_t W7DataGet1(int32_t length, int32_t block, int32_t again, uint8_t* status);
QV_WKL73C_API int32_t W7DataGetEvent(int32_t block, int32_t again);
QV_WKL73C_API int32_t W7DataGet2(int32_t length, int32_t block, int32_t again);
QV_WKL73C_API int32_t W7HeaderWriteReq(void);
QV_WKL73C_API int32_t W7HeaderSetByte(int32_t index, int32_t value);
QV_WKL73C_API int32_t W7HeaderGetByte(int32_t index);
QV_WKL73C_API int32_t W7WriteSetTable(const uint8_t* block64);
QV_WKL73C_API int32_t W7HeaderGetAll(void);
QV_WKL73C_API int32_t W7MemoSetAll(const uint8_t* memo64);
QV_WKL73C_API int32_t W7MemoGetAll(void);
QV_WKL73C_API int32_t W7iSetUserMemo(int32_t index, int32_t value);
QV_WKL73C_API int32_t W7iGetUserMemo(int32_t index);
QV_WKL73C_API int32_t W7iSetUserMemoAll(const uint8_t* memo64);
QV_WKL73C_API int32_t W7iGetUserMemoAll(void);
QV_WKL73C_API int32_t W77iAplMemoSetAll(const uint8_t* memo64);
QV_WKL73C_API int32_t W77iAplMemoGetAll(void);
QV_WKL73C_API int32_t W7iGetSecID(void);
QV_WKL73C_API int32_t W7iSetSecID(int32_t sub, uint32_t id);
QV_WKL73C_API int32_t W7iCertifcSecID(int32_t sub, uint32_t id);
QV_WKL73C_API int32_t W7iSetIrDA(int32_t enable);
QV_WKL73C_API int32_t W7iGetIrDA(void);
QV_WKL73C_API int32_t W7iGetEEPROM(void);
QV_WKL73C_API int32_t W77iSetAdj(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e);
QV_WKL73C_API int32_t W77iGetAdj(void);
QV_WKL73C_API int32_t W77iSetAdjHist(const uint8_t* entry40, int32_t index);
QV_WKL73C_API int32_t W77iGetAdjHist(int32_t index);
QV_WKL73C_API int32_t W77iSetSensor(int32_t a, int32_t value);
QV_WKL73C_API int32_t W77iGetSensor(void);
QV_WKL73C_API int32_t W7iGetEEPROMTest(uint16_t value);
QV_WKL73C_API int32_t W77iSetEEPROM(const uint8_t* block46);
QV_WKL73C_API int32_t W77iGetEEPROM(void);
QV_WKL73C_API int32_t W77iSetCheckMode_ON(void);
QV_WKL73C_API int32_t W77iSetCheckMode_OFF(void);
QV_WKL73C_API int32_t W77iGetCode_Test(void);
QV_WKL73C_API int32_t W77iInitSensorSettings(void);
QV_WKL73C_API int32_t W77iInitPulseSensorSettings(void);
QV_WKL73C_API int32_t W7SRNumberGet(void);
QV_WKL73C_API int32_t W7ChgSpeed(int32_t code);
QV_WKL73C_API int32_t W7ClearArmTime(void);
QV_WKL73C_API int32_t W7GetArmTime(void);

// Collector commands.
QV_WKL73C_API int32_t MachineCodeGet(void);
QV_WKL73C_API int32_t ReqCommand(uint16_t value);
QV_WKL73C_API int32_t MemoCheck(int32_t sub, const uint8_t* bytes8);
QV_WKL73C_API int32_t TimeSet2(uint16_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
QV_WKL73C_API int32_t TimeSetEng(uint16_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                                 uint32_t w);
QV_WKL73C_API int32_t PowerSet(int32_t value);
QV_WKL73C_API int32_t CheckModeSet(int32_t value);
QV_WKL73C_API int32_t GroupListGet(int32_t keep);
QV_WKL73C_API int32_t MachineListGet(int32_t group, int32_t keep);
QV_WKL73C_API int32_t NewMachineSet(int32_t a, int32_t b, const uint8_t* name8, const uint8_t* more8,
                                    int32_t value, uint16_t type, uint16_t keep);
QV_WKL73C_API int32_t MachineIDDelete(int32_t a);
QV_WKL73C_API int32_t MachineNameDelete(int32_t a, int32_t b);
QV_WKL73C_API int32_t W7MachineAllDelete(void);
QV_WKL73C_API int32_t DataDelete(int32_t a, int32_t sub);
QV_WKL73C_API int32_t FreqChannelGet(void);
QV_WKL73C_API int32_t DataNameListCheck(void);
QV_WKL73C_API int32_t SetMachineCountMode(int32_t direction, int32_t mode);
QV_WKL73C_API int32_t WRLimitData(int32_t item, int32_t value, int32_t direction, int32_t keep);
QV_WKL73C_API int32_t SetTableWriteReq(int32_t keep);
QV_WKL73C_API int32_t MonitorWOutRead(void);
QV_WKL73C_API int32_t MonitorWOutWrite(int32_t value);
QV_WKL73C_API int32_t MonitorOutTableWrite(int32_t on);
QV_WKL73C_API int32_t MonitorStateWr_Set(int32_t a, int32_t b, int32_t c);
QV_WKL73C_API int32_t MonitorWOutPut(int32_t a, int32_t b);
QV_WKL73C_API int32_t MonitorDataRead(int32_t unit);
QV_WKL73C_API int32_t DataListHeaderGet(int32_t sub, int32_t close);
QV_WKL73C_API int32_t InitDataGet(uint32_t* count, int32_t sub);
QV_WKL73C_API int32_t DataListGetOneCycle(int32_t length, int32_t block, int32_t again);
QV_WKL73C_API int32_t Common_DataListGet(int32_t selector);
// Reads the collector's data header after Common_DataListGet; returns the
// byte count of the data it keeps (0 on failure).
QV_WKL73C_API int32_t Common_GetDataHeader(void);
// 1, -1 for the collector statuses (-115 ... -117), 0 for other failures.
QV_WKL73C_API int32_t CommonDataListGetOneCycle(int32_t length, int32_t block, int32_t again);
QV_WKL73C_API int32_t Common_RecStart(uint16_t interval, const char* name8, int64_t time, uint8_t b42,
                                      uint8_t b43, uint32_t w);
QV_WKL73C_API int32_t Common_RecStart2(uint16_t interval, const char* name8, const char* text14, uint8_t b42,
                                       uint8_t b43, uint32_t w);
QV_WKL73C_API int32_t Common_TrendTemplGet(int32_t flag);
QV_WKL73C_API int32_t Common_TemplUnitSet(int32_t flag);
QV_WKL73C_API int32_t Common_MCodeGet(void);

// Remote-unit commands.
QV_WKL73C_API int32_t Wr_Remote_RealScan(int32_t a, int32_t b, int32_t sub, int32_t flag, int32_t value);
QV_WKL73C_API int32_t Wr_Remote_Search(int32_t a, int32_t b);
QV_WKL73C_API int32_t Wr_Temp_Get(int32_t a, int32_t b, int32_t kind, int32_t flag, int32_t value);
QV_WKL73C_API int32_t Wr_Remote_Data_Get(int32_t a, int32_t b, uint16_t c);
QV_WKL73C_API int32_t Wr_Remote_Data_Get_Start(int32_t a, int32_t b, uint16_t c);
// 0 a progress report (port left open), 1 the final reply, -1 a failure.
QV_WKL73C_API int32_t Wr_Remote_Data_Get_OneCycle(void);
QV_WKL73C_API int32_t Wr_Com_Cancel(void);
QV_WKL73C_API int32_t Wr_RecState_Set(int32_t a, int32_t b, int32_t c);
QV_WKL73C_API int32_t Wr_Rec_Start(int32_t a, int32_t b, int32_t sub, const uint8_t* settings33);
QV_WKL73C_API int32_t Wr_Memo_Write(int32_t a, int32_t b, const uint8_t* memo64);
QV_WKL73C_API int32_t Wr_Memo_Read(int32_t a, int32_t b, int32_t sub);

#ifdef __cplusplus
}  // extern "C"

// Logger header settings (command 0x54): the block of W7DataSetStart without
// a16 and a17. C++ linkage.
QV_WKL73C_API int32_t W7HeaderSetAll(uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5,
                                     uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11,
                                     uint16_t a12, uint16_t a13, uint8_t a14, uint32_t a15);
#endif
