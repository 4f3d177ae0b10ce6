// Exports of the collector-family command library (libKL7xLumCom_01_DLL.so):
// the command set of the collector-family loggers over four roads, one export
// family each, and two shared port exports:
//
//   QvKL76C_    a logger on the serial optical cable (common RS-232C transport)
//   QvKL76U_    a logger on the USB optical cable (common USB transport)
//   QvKL73C_    a logger behind the serial collector (libWKL73C_01_DLL)
//   QvKL73U_    a logger behind the USB collector (libWKL73U_01_DLL)
//   QvKLCOMMON_ the serial port of the RS-232C transport
//
// Command exports return 1 on success and 0 on failure; the cause stays in the
// library's error record (QvKL76U_ComError). The collector wrappers pass the
// collector library's result through. Every buffer and record belongs to the
// caller; no export keeps a pointer it was given. One call at a time.
//
// Linkage: every export has C linkage except the eight that keep C++ linkage
// (declared after the C block).
#pragma once

#include <stdint.h>

#if defined(QV_KL7X_BUILD)
#define QV_KL7X_API __attribute__((visibility("default")))
#else
#define QV_KL7X_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- records

// The recorded-data header of the 7s loggers (80 bytes), filled from the 64
// header bytes D0..D63 of command 0x40: interval at 0 (D0..1), name at 2..9
// (D2..9, byte 10 zero), start time text at 20..33 (D18..31), channel type at
// 36 (D33), logger kind at 37 (D34), flag byte at 49 (D43), seconds at 52
// (D44..47), data byte count at 68 (D58..59), second count at 70 (D60..61).
typedef struct CGet7sHeader_Data {
  uint8_t bytes[80];
} CGet7sHeader_Data;

// The header of the W7 loggers (70 bytes): data byte count at 64, second
// count at 66.
typedef struct CGetW7Header_Data {
  uint8_t bytes[70];
} CGetW7Header_Data;

// The legacy header (44 bytes): the data byte count at 38 and again at 40.
typedef struct CGet7RecHeader_Data {
  uint8_t bytes[44];
} CGet7RecHeader_Data;

// The legacy current readings: byte 0 and the 16-bit value at 2..3 (the
// serial collector also byte 4); the first six bytes are cleared before a read.
typedef struct CGet7NowData_Data {
  uint8_t bytes[8];
} CGet7NowData_Data;

typedef struct CGet77iEEPROM_Data {
  uint8_t bytes[8];
} CGet77iEEPROM_Data;

// One 32-bit and four 16-bit values.
typedef struct CGet77iAdjustment_Data {
  uint8_t bytes[12];
} CGet77iAdjustment_Data;

typedef struct CGetW77iEEPROMCheck_Data {
  uint8_t bytes[46];
} CGetW77iEEPROMCheck_Data;

// The five switches of the USB cable's initialisation.
typedef struct CKL76UInitInfo {
  int32_t switches[5];
} CKL76UInitInfo;

typedef struct CWriteKL76UOpMemory {
  int32_t words[4];
} CWriteKL76UOpMemory;

typedef struct CReadKL76UOpMemory {
  uint8_t bytes[16];
} CReadKL76UOpMemory;

// Sizes of the caller's buffers that the exports fill.
#define KL7X_BLOCK_BUFFER_SIZE 1048  // raw-data block: data, sum at 1044, status at 1046
#define KL7X_BLOCK_STATUS 1046
#define KL7X_DATA_LIST_BUFFER_SIZE 32776  // collector data list: block index at 32772
#define KL7X_NAME_BUFFER_SIZE 256         // logger name
#define KL7X_CODE_RECORD_SIZE 16          // cable model-code answer (reply length + 4 bytes at most)
#define KL7X_CABLE_INFO_SIZE 42           // USB cable information and code records

// ---------------------------------------------------------------- shared

QV_KL7X_API int32_t QvKL76C_DLLInit(int32_t port, int32_t baud);
QV_KL7X_API int32_t QvKL73C_DLLInit(int32_t port, int32_t baud);
QV_KL7X_API int32_t QvKL76U_DLLInit(void);
QV_KL7X_API int32_t QvKL73U_DLLInit(void);
QV_KL7X_API int32_t QvKLCOMMON_OpenCom(int32_t port, int32_t baud);
QV_KL7X_API int32_t QvKLCOMMON_CloseCom(void);
QV_KL7X_API int32_t QvKL76U_IsConnect(void);
// 0 when a failure is recorded (out[9] the overall code, or out[0..8] the
// codes), 1 when nothing is.
QV_KL7X_API int32_t QvKL76U_ComError(int32_t out[10]);

// ---------------------------------------------------------------- serial optical cable

QV_KL7X_API int32_t QvKL76C_GetW7SRNumber_LumCom(int32_t* serial);
QV_KL7X_API int32_t QvKL76C_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec, int32_t keepOpen);
QV_KL7X_API int32_t QvKL76C_Get7sHeader_GetData_LumCom(int16_t io[2], CGet7sHeader_Data* rec);
QV_KL7X_API int32_t QvKL76C_Get7sRawData_LumCom(int32_t req[2], uint8_t* buf1048, int32_t ack, int32_t close);
QV_KL7X_API int32_t QvKL76C_GetW7RawData_LumCom(int32_t req[2], uint8_t* buf1048, int32_t ack, int32_t close);
QV_KL7X_API int32_t QvKL76C_Get7sChgComSpeed_LumCom(int32_t code);
QV_KL7X_API int32_t QvKL76C_Get77iAplMemoAll_LumCom(void* buf64);
QV_KL7X_API int32_t QvKL76C_GetW7Code_LumCom(void* out);
QV_KL7X_API int32_t QvKL76C_Get7sCode_LumCom(void* out);
QV_KL7X_API int32_t QvKL76C_Get77iCode_LumCom(void* out);
QV_KL7X_API int32_t QvKL76C_GetW7MachineName_LumCom(void* out256);
QV_KL7X_API int32_t QvKL76C_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec, int32_t keepOpen);
QV_KL7X_API int32_t QvKL76C_GetW7MemoReadAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL76C_Get7sGetArmTime_LumCom(void* out4);
QV_KL7X_API int32_t QvKL76C_Get7sCrtData_LumCom(void* out4);
QV_KL7X_API int32_t QvKL76C_Get7iSecID_LumCom(void* out2);
QV_KL7X_API int32_t QvKL76C_Get7iIrDAEnable_LumCom(void* out1);
QV_KL7X_API int32_t QvKL76C_Get7iEEPROM_LumCom(void* eeprom);
QV_KL7X_API int32_t QvKL76C_Get77iEEPROM_LumCom(void* eeprom);  // second name of Get7iEEPROM
QV_KL7X_API int32_t QvKL76C_Get7iEEPROMTest_LumCom(int32_t arg, void* out1);
QV_KL7X_API int32_t QvKL76C_Get7iUserMemo_LumCom(int32_t addr, void* out1);
QV_KL7X_API int32_t QvKL76C_Get7iUserMemoAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL76C_Get77iAdjustment_LumCom(void* out12);
QV_KL7X_API int32_t QvKL76C_Get77iAdjustmentHist_LumCom(void* out40, int32_t index);
QV_KL7X_API int32_t QvKL76C_Get77iSensor_LumCom(void* out4);
QV_KL7X_API int32_t QvKL76C_GetW77iEEPROMCheck_LumCom(void* out46);
// Recording and settings. Texts: a2 of GetW7RecStart is 14 bytes; a2 of
// Get7sRecStartSet and the 77i starts 8 bytes, their a3 14 bytes.
QV_KL7X_API int32_t QvKL76C_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL76C_GetW7RecStop_LumCom(void);
QV_KL7X_API int32_t QvKL76C_Get7sRecStop_LumCom(int32_t close);
QV_KL7X_API int32_t QvKL76C_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                    int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                    int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                                                    int32_t a13, int32_t a14, uint32_t a15);
QV_KL7X_API int32_t QvKL76C_GetKL77iBase_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                         int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                         int32_t a8, int32_t a9, int32_t a10, uint32_t a11);
QV_KL7X_API int32_t QvKL76C_GetKL77iElectric_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                             int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                             int32_t a8, int32_t a9, int32_t a10,
                                                             uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL76C_GetKL77iVolt_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                         int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                         int32_t a8, int32_t a9, int32_t a10, uint32_t a11,
                                                         int32_t a12, int32_t a13, int32_t a14);
QV_KL7X_API int32_t QvKL76C_GetKL77iPulse_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                          int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                          int32_t a8, int32_t a9, int32_t a10, int32_t a11,
                                                          uint32_t a12, int32_t a13, int32_t a14,
                                                          int32_t a15);
QV_KL7X_API int32_t QvKL76C_Get7sClearArmTime_LumCom(void);
QV_KL7X_API int32_t QvKL76C_SetW7PTSensor_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL76C_SetW7LCDDisp_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL76C_GetW7MemoWriteAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL76C_Set7iUserMemo_LumCom(int32_t addr, int32_t value);
QV_KL7X_API int32_t QvKL76C_Set7iUserMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL76C_Set7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL76C_Certifc7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL76C_Set7iIrDAEnable_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL76C_Set77iAdjustment_LumCom(const void* adj12);
QV_KL7X_API int32_t QvKL76C_Set77iAdjustmentHist_LumCom(const void* entry40, int32_t index);
QV_KL7X_API int32_t QvKL76C_Set77iAplMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL76C_Set77iSensor_LumCom(const void* setting4);
QV_KL7X_API int32_t QvKL76C_Set77iInitSensorSettings_LumCom(void);
QV_KL7X_API int32_t QvKL76C_Set77iInitPulseSensorSettings_LumCom(void);
QV_KL7X_API int32_t QvKL76C_SetW77iCheckModeON_LumCom(void);
QV_KL7X_API int32_t QvKL76C_SetW77iCheckModeOFF_LumCom(void);
QV_KL7X_API int32_t QvKL76C_SetW77iEEPROMCheck_LumCom(const CGetW77iEEPROMCheck_Data* block);
// Legacy protocol.
QV_KL7X_API int32_t QvKL76C_Get7Code_LumCom(int16_t* code);
QV_KL7X_API int32_t QvKL76C_Get7NowData_LumCom(CGet7NowData_Data* now);
QV_KL7X_API int32_t QvKL76C_Get7ChgUnit_LumCom(int32_t unit);
// rec: the legacy download record (bytes 0..1 the data byte count, 4..7 the running sum).
QV_KL7X_API int32_t QvKL76C_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr);
// out holds the data byte count rounded up to a multiple of 1024.
QV_KL7X_API int32_t QvKL76C_Get7RecRawData_LumCom(int16_t rec[4], uint8_t* out);
QV_KL7X_API int32_t QvKL76C_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                int32_t a5, int32_t a6);

// ---------------------------------------------------------------- USB optical cable

QV_KL7X_API int32_t QvKL76U_GetKL76UInfo(uint8_t* out42);
QV_KL7X_API int32_t QvKL76U_GetKL76UCode(uint8_t* out42);
QV_KL7X_API int32_t QvKL76U_GetRemoteCodeForKL76U(const uint8_t* request, uint8_t* out8);
QV_KL7X_API int32_t QvKL76U_SetKL76UIrDA(const uint8_t* setting2, uint8_t* out2);
QV_KL7X_API int32_t QvKL76U_InitDummyRead(void);
QV_KL7X_API int32_t QvKL76U_GetW7SRNumber_LumCom(int32_t* serial);
QV_KL7X_API int32_t QvKL76U_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec);
// req[0] is scratch for the piece sizes.
QV_KL7X_API int32_t QvKL76U_Get7sRawData_LumCom(uint16_t req[2], uint8_t* buf1048, int32_t ack);
QV_KL7X_API int32_t QvKL76U_GetW7RawData_LumCom(uint16_t req[2], uint8_t* buf1048, int32_t ack);
QV_KL7X_API int32_t QvKL76U_Get7sChgComSpeed_LumCom(int32_t code);
QV_KL7X_API int32_t QvKL76U_Get77iAplMemoAll_LumCom(void* buf64);
QV_KL7X_API int32_t QvKL76U_GetW7Code_LumCom(void* out);
QV_KL7X_API int32_t QvKL76U_Get7sCode_LumCom(void* out);
QV_KL7X_API int32_t QvKL76U_Get77iCode_LumCom(void* out);
QV_KL7X_API int32_t QvKL76U_GetW7MachineName_LumCom(void* out256);
QV_KL7X_API int32_t QvKL76U_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec);
QV_KL7X_API int32_t QvKL76U_GetW7MemoReadAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL76U_Get7sGetArmTime_LumCom(void* out4);
QV_KL7X_API int32_t QvKL76U_Get7sCrtData_LumCom(void* out4);
QV_KL7X_API int32_t QvKL76U_Get7iSecID_LumCom(void* out2);
QV_KL7X_API int32_t QvKL76U_Get7iIrDAEnable_LumCom(void* out1);
QV_KL7X_API int32_t QvKL76U_Get7iEEPROM_LumCom(void* eeprom);
QV_KL7X_API int32_t QvKL76U_Get77iEEPROM_LumCom(void* eeprom);  // second name of Get7iEEPROM
QV_KL7X_API int32_t QvKL76U_Get7iEEPROMTest_LumCom(int32_t arg, void* out1);
QV_KL7X_API int32_t QvKL76U_Get7iUserMemo_LumCom(int32_t addr, void* out1);
QV_KL7X_API int32_t QvKL76U_Get7iUserMemoAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL76U_Get77iAdjustment_LumCom(void* out12);
QV_KL7X_API int32_t QvKL76U_Get77iAdjustmentHist_LumCom(void* out40, int32_t index);
QV_KL7X_API int32_t QvKL76U_Get77iSensor_LumCom(void* out4);
QV_KL7X_API int32_t QvKL76U_GetW77iEEPROMCheck_LumCom(void* out46);
QV_KL7X_API int32_t QvKL76U_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL76U_GetW7RecStop_LumCom(void);
QV_KL7X_API int32_t QvKL76U_Get7sRecStop_LumCom(void);
QV_KL7X_API int32_t QvKL76U_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                    int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                    int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                                                    int32_t a13, int32_t a14, uint32_t a15);
QV_KL7X_API int32_t QvKL76U_GetKL77iBase_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                         int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                         int32_t a8, int32_t a9, int32_t a10, uint32_t a11);
QV_KL7X_API int32_t QvKL76U_GetKL77iElectric_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                             int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                             int32_t a8, int32_t a9, int32_t a10,
                                                             uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL76U_GetKL77iVolt_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                         int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                         int32_t a8, int32_t a9, int32_t a10, uint32_t a11,
                                                         int32_t a12, int32_t a13, int32_t a14);
QV_KL7X_API int32_t QvKL76U_GetKL77iPulse_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                          int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                          int32_t a8, int32_t a9, int32_t a10, int32_t a11,
                                                          uint32_t a12, int32_t a13, int32_t a14,
                                                          int32_t a15);
QV_KL7X_API int32_t QvKL76U_Get7sClearArmTime_LumCom(void);
QV_KL7X_API int32_t QvKL76U_SetW7PTSensor_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL76U_SetW7LCDDisp_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL76U_GetW7MemoWriteAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL76U_Set7iUserMemo_LumCom(int32_t addr, int32_t value);
QV_KL7X_API int32_t QvKL76U_Set7iUserMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL76U_Set7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL76U_Certifc7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL76U_Set7iIrDAEnable_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL76U_Set77iAdjustment_LumCom(const void* adj12);
QV_KL7X_API int32_t QvKL76U_Set77iAdjustmentHist_LumCom(const void* entry40, int32_t index);
QV_KL7X_API int32_t QvKL76U_Set77iAplMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL76U_Set77iSensor_LumCom(const void* setting4);
QV_KL7X_API int32_t QvKL76U_Set77iInitSensorSettings_LumCom(void);
QV_KL7X_API int32_t QvKL76U_Set77iInitPulseSensorSettings_LumCom(void);
QV_KL7X_API int32_t QvKL76U_SetW77iCheckModeON_LumCom(void);
QV_KL7X_API int32_t QvKL76U_SetW77iCheckModeOFF_LumCom(void);
QV_KL7X_API int32_t QvKL76U_SetW77iEEPROMCheck_LumCom(const CGetW77iEEPROMCheck_Data* block);
QV_KL7X_API int32_t QvKL76U_Get7Code_LumCom(int16_t* code);
QV_KL7X_API int32_t QvKL76U_Get7NowData_LumCom(CGet7NowData_Data* now);
QV_KL7X_API int32_t QvKL76U_Get7ChgUnit_LumCom(int32_t unit);
QV_KL7X_API int32_t QvKL76U_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr);
QV_KL7X_API int32_t QvKL76U_Get7RecRawData_LumCom(int16_t rec[4], uint8_t* out);
QV_KL7X_API int32_t QvKL76U_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                int32_t a5, int32_t a6);

// ---------------------------------------------------------------- serial collector

QV_KL7X_API int32_t QvKL73C_GetW7SRNumber_LumCom(int32_t* serial);
// io[1]: the data bytes wanted (0: all).
QV_KL7X_API int32_t QvKL73C_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec, int32_t keepOpen);
QV_KL7X_API int32_t QvKL73C_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec, int32_t keepOpen);
QV_KL7X_API int32_t QvKL73C_Get7sRawData_LumCom(int32_t req[2], uint8_t* buf1048, int32_t ack);
QV_KL7X_API int32_t QvKL73C_GetW7RawData_LumCom(int32_t req[2], uint8_t* buf1048,
                                                int32_t ack);  // second name
QV_KL7X_API int32_t QvKL73C_Get7sChgComSpeed_LumCom(int32_t code);
QV_KL7X_API int32_t QvKL73C_Get77iAplMemoAll_LumCom(void* buf64);
QV_KL7X_API int32_t QvKL73C_GetKL73CInfo(uint8_t* out3);
QV_KL7X_API int32_t QvKL73C_Get7Code_LumCom(int16_t* code);
// Code record: three 16-bit values.
QV_KL7X_API int32_t QvKL73C_GetW7Code_LumCom(void* out6);
QV_KL7X_API int32_t QvKL73C_Get7sCode_LumCom(void* out6);  // second name of GetW7Code
QV_KL7X_API int32_t QvKL73C_Get77iCode_LumCom(void* out6);
QV_KL7X_API int32_t QvKL73C_GetW7MachineName_LumCom(void* out256);
QV_KL7X_API int32_t QvKL73C_GetW7MemoReadAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL73C_GetW7MemoWriteAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL73C_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL73C_GetW7RecStop_LumCom(void);
QV_KL7X_API int32_t QvKL73C_Get7sRecStop_LumCom(void);
QV_KL7X_API int32_t QvKL73C_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                    int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                    int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                                                    int32_t a13, int32_t a14, uint32_t a15);
QV_KL7X_API int32_t QvKL73C_Get7sClearArmTime_LumCom(void);
QV_KL7X_API int32_t QvKL73C_Get7sGetArmTime_LumCom(int32_t* time);
QV_KL7X_API int32_t QvKL73C_Get7sCrtData_LumCom(int16_t* values2);
QV_KL7X_API int32_t QvKL73C_SetW7PTSensor_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL73C_SetW7LCDDisp_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL73C_Get7iSecID_LumCom(void* out2);
QV_KL7X_API int32_t QvKL73C_Set7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL73C_Certifc7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL73C_Set7iIrDAEnable_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL73C_Get7iIrDAEnable_LumCom(void* out1);
QV_KL7X_API int32_t QvKL73C_Get7iEEPROM_LumCom(void* out1);
QV_KL7X_API int32_t QvKL73C_Get7iEEPROMTest_LumCom(int32_t arg, void* out1);
QV_KL7X_API int32_t QvKL73C_Set7iUserMemo_LumCom(int32_t addr, int32_t value);
QV_KL7X_API int32_t QvKL73C_Get7iUserMemo_LumCom(int32_t addr, void* out1);
QV_KL7X_API int32_t QvKL73C_Set7iUserMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL73C_Get7iUserMemoAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL73C_Get77iEEPROM_LumCom(CGet77iEEPROM_Data* eeprom);
QV_KL7X_API int32_t QvKL73C_Set77iAdjustment_LumCom(const void* adj12);
QV_KL7X_API int32_t QvKL73C_Get77iAdjustment_LumCom(void* out12);
QV_KL7X_API int32_t QvKL73C_Set77iAdjustmentHist_LumCom(const void* entry40, int32_t index);
QV_KL7X_API int32_t QvKL73C_Get77iAdjustmentHist_LumCom(void* out40, int32_t index);
QV_KL7X_API int32_t QvKL73C_Set77iAplMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL73C_Set77iSensor_LumCom(const void* setting2);
QV_KL7X_API int32_t QvKL73C_Get77iSensor_LumCom(void* out2);
QV_KL7X_API int32_t QvKL73C_Set77iInitSensorSettings_LumCom(void);
QV_KL7X_API int32_t QvKL73C_Set77iInitPulseSensorSettings_LumCom(void);
QV_KL7X_API int32_t QvKL73C_SetW77iEEPROMCheck_LumCom(const CGetW77iEEPROMCheck_Data* block);
QV_KL7X_API int32_t QvKL73C_GetW77iEEPROMCheck_LumCom(void* out46);
QV_KL7X_API int32_t QvKL73C_SetW77iCheckModeON_LumCom(void);
QV_KL7X_API int32_t QvKL73C_SetW77iCheckModeOFF_LumCom(void);
QV_KL7X_API int32_t QvKL73C_GetW77iGetCode_Test_LumCom(void);
QV_KL7X_API int32_t QvKL73C_GetKL77iBase_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                         int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                         int32_t a8, int32_t a9, int32_t a10, uint32_t a11);
QV_KL7X_API int32_t QvKL73C_GetKL77iElectric_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                             int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                             int32_t a8, int32_t a9, int32_t a10,
                                                             uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL73C_GetKL77iVolt_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                         int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                         int32_t a8, int32_t a9, int32_t a10, uint32_t a11,
                                                         int32_t a12, int32_t a13, int32_t a14);
QV_KL7X_API int32_t QvKL73C_GetKL77iPulse_RecStart_LumCom(int32_t a1, const void* a2, const void* a3,
                                                          int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                                          int32_t a8, int32_t a9, int32_t a10, int32_t a11,
                                                          uint32_t a12, int32_t a13, int32_t a14,
                                                          int32_t a15);
// The data kept in the collector: rec is not used; the header reports the
// data byte count at 38 and 40.
QV_KL7X_API int32_t QvKL73C_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr,
                                                     int32_t keepOpen);
// request: the 16-bit byte count at byte 0, the 32-bit block index at byte 8;
// buf: KL7X_DATA_LIST_BUFFER_SIZE bytes.
QV_KL7X_API int32_t QvKL73C_Get7RecRawData_LumCom(const uint8_t* request, uint8_t* buf, int32_t ack);
QV_KL7X_API int32_t QvKL73C_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                int32_t a5, int32_t a6);
QV_KL7X_API int32_t QvKL73C_Get7NowData_LumCom(CGet7NowData_Data* now);
QV_KL7X_API int32_t QvKL73C_Get7ChgUnit_LumCom(int32_t unit);

// ---------------------------------------------------------------- USB collector

QV_KL7X_API int32_t QvKL73U_GetW7SRNumber_LumCom(int32_t* serial);
QV_KL7X_API int32_t QvKL73U_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec, int32_t keepOpen);
QV_KL7X_API int32_t QvKL73U_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec, int32_t keepOpen);
QV_KL7X_API int32_t QvKL73U_Get7sRawData_LumCom(int32_t req[2], uint8_t* buf1048, int32_t ack);
QV_KL7X_API int32_t QvKL73U_GetW7RawData_LumCom(int32_t req[2], uint8_t* buf1048, int32_t ack);
QV_KL7X_API int32_t QvKL73U_Get7sChgComSpeed_LumCom(int32_t code);
QV_KL7X_API int32_t QvKL73U_GetKL73UInfo(uint8_t* out4);
QV_KL7X_API int32_t QvKL73U_Get7Code_LumCom(int16_t* code);
QV_KL7X_API int32_t QvKL73U_GetW7Code_LumCom(void* out6);
QV_KL7X_API int32_t QvKL73U_Get7sCode_LumCom(void* out6);  // second name of GetW7Code
QV_KL7X_API int32_t QvKL73U_GetW7MachineName_LumCom(void* out256);
QV_KL7X_API int32_t QvKL73U_GetW7MemoReadAll_LumCom(void* out64);
QV_KL7X_API int32_t QvKL73U_GetW7MemoWriteAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL73U_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12);
QV_KL7X_API int32_t QvKL73U_GetW7RecStop_LumCom(void);
QV_KL7X_API int32_t QvKL73U_Get7sRecStop_LumCom(void);
QV_KL7X_API int32_t QvKL73U_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                    int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                    int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                                                    int32_t a13, int32_t a14, uint32_t a15);
QV_KL7X_API int32_t QvKL73U_Get7sClearArmTime_LumCom(void);
QV_KL7X_API int32_t QvKL73U_Get7sGetArmTime_LumCom(int32_t* time);
QV_KL7X_API int32_t QvKL73U_Get7sCrtData_LumCom(int16_t* values2);
QV_KL7X_API int32_t QvKL73U_SetW7PTSensor_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL73U_SetW7LCDDisp_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL73U_Get7iSecID_LumCom(void* out2);
QV_KL7X_API int32_t QvKL73U_Set7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL73U_Certifc7iSecID_LumCom(int32_t sub, uint32_t id);
QV_KL7X_API int32_t QvKL73U_Set7iIrDAEnable_LumCom(int32_t value);
QV_KL7X_API int32_t QvKL73U_Get7iIrDAEnable_LumCom(void* out1);
QV_KL7X_API int32_t QvKL73U_Get7iEEPROM_LumCom(void* out1);
QV_KL7X_API int32_t QvKL73U_Get7iEEPROMTest_LumCom(int32_t arg, void* out1);
QV_KL7X_API int32_t QvKL73U_Set7iUserMemo_LumCom(int32_t addr, int32_t value);
QV_KL7X_API int32_t QvKL73U_Get7iUserMemo_LumCom(int32_t addr, void* out1);
QV_KL7X_API int32_t QvKL73U_Set7iUserMemoAll_LumCom(const void* memo64);
QV_KL7X_API int32_t QvKL73U_Get7iUserMemoAll_LumCom(void* out64);
// 1 with the connection kept, 0 otherwise (also after a good read without keepOpen).
QV_KL7X_API int32_t QvKL73U_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr,
                                                     int32_t keepOpen);
// request: the 16-bit byte count at byte 0, the 32-bit list index at byte 8.
// 1, -2 at the end mark (the connection is ended), 0 or -1 on failure.
QV_KL7X_API int32_t QvKL73U_Get7RecRawData_LumCom(const uint8_t* request, uint8_t* buf, int32_t ack);
QV_KL7X_API int32_t QvKL73U_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                int32_t a5, int32_t a6, int32_t a7);
// Always 0: the USB collector has no current readings of a legacy logger.
QV_KL7X_API int32_t QvKL73U_Get7NowData_LumCom(CGet7NowData_Data* now);
QV_KL7X_API int32_t QvKL73U_Get7ChgUnit_LumCom(int32_t unit);

#ifdef __cplusplus
}  // extern "C"

// ---------------------------------------------------------------- C++ linkage

// Raw exchange on the serial cable: opens the port (left open), writes the
// request and reads replyLength bytes within timeoutMs (0xFF-filled when they
// do not all come). 1 when they came; 0 otherwise, also for replyLength 0.
QV_KL7X_API int32_t QvKL76C_MyPacket_LumCom(uint16_t port, uint16_t baud, uint32_t timeoutMs,
                                            const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                                            uint32_t replyLength);
QV_KL7X_API int32_t QvKL76U_InitKL76U(CKL76UInitInfo* info);
QV_KL7X_API int32_t QvKL76U_WROpMemory(const CWriteKL76UOpMemory* write, CReadKL76UOpMemory* read);
QV_KL7X_API int32_t QvKL76U_Get7sTableWrPermit_LumCom();
QV_KL7X_API int32_t QvKL76U_GetW7MemoReadByte_LumCom(uint8_t addr, uint8_t& value);
QV_KL7X_API int32_t QvKL76U_GetW7MemoWriteByte_LumCom(uint8_t addr, uint8_t value);
QV_KL7X_API int32_t QvKL76U_Send7BrkCmd_LumCom(CGet7NowData_Data* now);
QV_KL7X_API int32_t QvKL76U_SendW7BrkCmd_LumCom();

static_assert(sizeof(CGet7sHeader_Data) == 80, "7s header record");
static_assert(sizeof(CGetW7Header_Data) == 70, "W7 header record");
static_assert(sizeof(CGet7RecHeader_Data) == 44, "legacy header record");
static_assert(sizeof(CGet77iEEPROM_Data) == 8, "EEPROM record");
static_assert(sizeof(CGet77iAdjustment_Data) == 12, "adjustment record");
static_assert(sizeof(CGetW77iEEPROMCheck_Data) == 46, "EEPROM-check record");
static_assert(sizeof(CKL76UInitInfo) == 20, "cable init record");
static_assert(sizeof(CWriteKL76UOpMemory) == 16 && sizeof(CReadKL76UOpMemory) == 16, "operation memory");
#endif
