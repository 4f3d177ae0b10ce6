// Exports of the USB collector library (libWKL73U_01_DLL.so): the collector's
// 64-byte packet protocol over the common USB transport, its native commands
// and the pass-through command (0x6E) that carries a framed logger command to
// the logger in front of the collector.
//
// Every export keeps C++ linkage. Command exports return 1 when the exchange
// succeeded, else 0 (or as noted); results go into the receive record
// (PcGetDataAllUsb.h). One call at a time.
//
// SetTableWriteReq exists in the serial collector library too, with C
// linkage and a signed argument; this one takes an unsigned argument, so both
// headers can be included together: SetTableWriteReq(0u) is this one.
#pragma once

#include <stdint.h>

#include "lib/collector/PcGetDataAllUsb.h"

#if defined(QV_WKL73U_BUILD)
#define QV_WKL73U_API __attribute__((visibility("default")))
#else
#define QV_WKL73U_API
#endif

// Error states (GetLastErrState_USB) besides 0 (load) and 1 (success).
#define WKL73U_ERR_NO_REPLY (-123)
#define WKL73U_ERR_HEADER_REFUSED (-126)
#define WKL73U_ERR_HEADER_STATUS1 (-115)

// Transport wrappers.
QV_WKL73U_API int32_t WKLOpenComm_USB(uint32_t& a, uint32_t b);
QV_WKL73U_API void WKLCloseComm_USB();
QV_WKL73U_API int32_t WKLFlushComm_USB(int32_t which);
QV_WKL73U_API int32_t WKLWriteComm_USB(const uint8_t* packet64);
QV_WKL73U_API int32_t WKLReadComm_USB(uint8_t* buffer, int32_t timeoutMs, int32_t& count, uint16_t word);
QV_WKL73U_API int32_t CommandSet_USB(const uint8_t* packet64);
QV_WKL73U_API int32_t GetLastErrState_USB();
QV_WKL73U_API _PC_GET_DATA_ALL_USB* GetRecvAllData_USB();
QV_WKL73U_API _LOCAL_MEMBER* GetRecvLocalData_USB();
// Both release the buffers the record and the library refer to.
QV_WKL73U_API void DllInitFunc_USB();
QV_WKL73U_API void DllEndFunc_USB();

// Logger commands through the collector (pass-through).
QV_WKL73U_API int32_t W7RecStart_USB();
QV_WKL73U_API int32_t W7RevRecStart_USB(uint32_t time);
QV_WKL73U_API int32_t W7RecStop_USB();
QV_WKL73U_API int32_t W7GetCrtData_USB();
QV_WKL73U_API int32_t W7GetDataCount_USB();
QV_WKL73U_API int32_t W7MachineCodeGet_USB();
QV_WKL73U_API int32_t W7MachineNameGet_USB();
QV_WKL73U_API int32_t WKLDisplayChange_USB(int32_t selection);
QV_WKL73U_API int32_t W78PT_SelectSensor_USB(int32_t selection);  // second name of WKLDisplayChange_USB
// The settings block as W7DataSetStart of the serial library.
QV_WKL73U_API int32_t W7DataSetStart_USB(uint16_t a1, const char* a2, const char* a3, const char* a4,
                                         uint8_t a5, uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9,
                                         uint8_t a10, uint8_t a11, uint16_t a12, uint16_t a13, uint8_t a14,
                                         uint32_t a15, uint8_t a16, uint8_t a17);
QV_WKL73U_API int32_t W7DataSetStartKL7S_USB(uint16_t a1, const char* a2, const char* a3, uint8_t a4,
                                             uint8_t a5, uint8_t a6, uint8_t a7, uint8_t a8, uint16_t a9,
                                             uint16_t a10, uint16_t a11, uint8_t a12, uint8_t a13,
                                             uint8_t a14, uint32_t a15);
// Start of a download: `count` bytes wanted (0: all), capped by the logger's
// recorded byte count and written back.
QV_WKL73U_API int32_t W7DataGetReq1_USB(uint16_t& count);
QV_WKL73U_API int32_t W7DataGet1_USB(int32_t length, int32_t block, int32_t again, uint8_t& status);
QV_WKL73U_API int32_t W7TableWrPermitUSB();
QV_WKL73U_API int32_t W7WriteSetTableUSB(const uint8_t* block64);
QV_WKL73U_API int32_t W7HeaderGetAll_USB();
QV_WKL73U_API int32_t W7MemoSetAll_USB(const uint8_t* memo64);
QV_WKL73U_API int32_t W7MemoGetAll_USB();
QV_WKL73U_API int32_t W7iSetUserMemo_USB(int32_t index, int32_t value);
QV_WKL73U_API int32_t W7iGetUserMemo_USB(int32_t index);
QV_WKL73U_API int32_t W7iSetUserMemoAll_USB(const uint8_t* memo64);
QV_WKL73U_API int32_t W7iGetUserMemoAll_USB();
QV_WKL73U_API int32_t W7iGetSecID_USB();
QV_WKL73U_API int32_t W7iSetSecID_USB(int32_t sub, uint32_t id);
QV_WKL73U_API int32_t W7iCertifcSecID_USB(int32_t sub, uint32_t id);
QV_WKL73U_API int32_t W7iSetIrDA_USB(int32_t enable);
QV_WKL73U_API int32_t W7iGetIrDA_USB();
QV_WKL73U_API int32_t W7iGetEEPROM_USB();
QV_WKL73U_API int32_t W7iGetEEPROM_TEST_USB(uint16_t value);
QV_WKL73U_API int32_t W7SRNumberGet_USB();
QV_WKL73U_API int32_t W7ChgSpeed_USB(int32_t code);
QV_WKL73U_API int32_t W7ClearArmTime_USB();
QV_WKL73U_API int32_t W7GetArmTime_USB();

// The collector's own commands.
QV_WKL73U_API int32_t MachineCodeGet_USB();
QV_WKL73U_API int32_t NewMachineSet_USB(int32_t a, int32_t b, const uint8_t* name8, const uint8_t* more8,
                                        int32_t value, int32_t type);
QV_WKL73U_API int32_t MachineNameDelete_USB(int32_t a, int32_t b);
QV_WKL73U_API int32_t MachineIDDelete_USB(int32_t a, int32_t b);
QV_WKL73U_API int32_t AllMachineDelete_USB();
QV_WKL73U_API int32_t GetGroupList_USB();
QV_WKL73U_API int32_t GetRegistList_USB(int32_t group, int32_t ignored);
QV_WKL73U_API int32_t TimeSet_USB(uint16_t year, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
QV_WKL73U_API int32_t MemoCheck_USB(int32_t flag, const uint8_t* bytes8);
QV_WKL73U_API int32_t DataAllHeaderGet_USB();
QV_WKL73U_API int32_t DataHeaderGet_USB(int32_t index);
QV_WKL73U_API int32_t DataGetFrom73U_USB(int32_t index);
QV_WKL73U_API int32_t DataDelete_USB(int32_t a, int32_t b);
// Leaves the transport open for the table write that follows.
QV_WKL73U_API int32_t SetTableWriteReq(uint32_t ignored);
QV_WKL73U_API int32_t SetMachineCountModeWrite_USB(int32_t mode);
QV_WKL73U_API int32_t SetMachineCountModeRead_USB();
QV_WKL73U_API int32_t MonitorWOutWrite_USB(int32_t value);
QV_WKL73U_API int32_t MonitorWOutRead_USB();
QV_WKL73U_API int32_t WriteLimitData_USB(int32_t item, int32_t value);
QV_WKL73U_API int32_t ReadLimitData_USB(int32_t item);
QV_WKL73U_API int32_t CommonDataGet_USB();
QV_WKL73U_API int32_t CommonGetDataHeader_USB();
// 1 a list packet, -2 the end mark, 0 no packet.
QV_WKL73U_API int32_t CommonDataListGetOneCycle_USB(int32_t index);
QV_WKL73U_API int32_t CommonRecStart_USB(uint16_t interval, const char* name8, uint32_t time, uint8_t b42,
                                         uint8_t b43, uint32_t w, int32_t ignored, uint8_t b34);
QV_WKL73U_API int32_t CommonRecStart2_USB(uint16_t interval, const char* name8, const char* text14,
                                          uint8_t b42, uint8_t b43, uint32_t w, uint8_t b34);
QV_WKL73U_API int32_t CommonTemplUnitSet_USB(int32_t unit);
QV_WKL73U_API int32_t CommonMCodeGet_USB();
