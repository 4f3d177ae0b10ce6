// Exports of the Wi-Fi/LAN logger library (libQvKL3wfCom.so).
//
// A logger is addressed by its serial number once QvKL3wfCom_GetConctMachInfo
// has listed it. Model codes ((serial >> 17) & 0x7F) 29 and 30 are reached
// through their USB-serial bridge, all others over the vendor USB driver; an
// export that serves both links chooses by the model code. Exports whose
// names end in "_3A" serve only model codes 29 and 30.
//
// Every export returns 0 (or a count) on success and a negative code on
// failure (the QVKL3WF_ codes below; other negative values are results of the
// driver layers passed on). The last argument is a time-out in whole seconds,
// at most 180. Texts are bytes of the legacy code page in caller buffers of
// the sizes stated; output texts are written without a terminating zero, so
// callers pass zero-filled buffers.
#pragma once

#include <stdint.h>

#if defined(QV_KL3WF_BUILD)
#define QVKL3WF_API __attribute__((visibility("default")))
#else
#define QVKL3WF_API
#endif

#define QVKL3WF_DEVICE_MISMATCH (-1)     // the serial is not listed (vendor USB)
#define QVKL3WF_DEVICE_OPEN_ERR (-2)     // the device or port cannot be opened
#define QVKL3WF_DEVICE_COMOUT_ERR (-3)   // a packet or frame could not be sent
#define QVKL3WF_DEVICE_TIMEOUT_ERR (-4)  // no complete bridge reply in time
#define QVKL3WF_ACK_SIZE_ERR (-5)        // a vendor-USB reply or data packet is not 64 bytes
#define QVKL3WF_ACK_CMD_ERR (-6)         // a vendor-USB reply echoes another command
#define QVKL3WF_DEVICE_IN_USE (-7)       // the logger, the enumeration flag or the port is busy
#define QVKL3WF_ACK_NOW_ONREC (-10)      // status 0x09: recording
#define QVKL3WF_ACK_COMMAND_REF (-11)    // status 0x0F: command not accepted
#define QVKL3WF_ACK_STATUS_ERR (-12)     // another status
#define QVKL3WF_INVALID_DATA_ERR (-13)   // another data number or command echo; data that do not add up
#define QVKL3WF_SERIAL_NOTFOUND (-15)    // progress, cancel or download found no entry
#define QVKL3WF_DOWNLOAD_CANCEL (-16)    // the download was cancelled
#define QVKL3WF_ACK_BUSY (-17)           // status 0x13: communication in progress
#define QVKL3WF_ARGUMENT_ERR (-20)       // an argument is out of range
#define QVKL3WF_NO_RECDATA (-21)         // the logger holds no recorded data
#define QVKL3WF_BUFARIA_ERR (-22)        // a caller buffer is too small
#define QVKL3WF_IDLE_STATUS (-24)        // progress asked while no transfer runs
#define QVKL3WF_BRIDGE_PURGE_ERR (-30)   // the bridge port could not be purged
#define QVKL3WF_BRIDGE_SOH_ERR (-31)     // a bridge reply does not begin with SOH
#define QVKL3WF_BRIDGE_NAK (-32)         // the logger refused a bridge frame (0x15)
#define QVKL3WF_BRIDGE_CRC_ERR (-33)     // the CRC of a bridge reply is wrong
#define QVKL3WF_MODEL_ERR (-40)          // the export does not serve this model code

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- enumeration

// Vendor-USB devices plus usable bridge ports.
QVKL3WF_API int32_t QvKL3wfCom_IsConnect(void);
// Identifies the logger at `index` and lists it. loggerName: at least 26
// bytes; groupName: at least 16 bytes. 0 when a logger was listed.
QVKL3WF_API int32_t QvKL3wfCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* modelCode,
                                                char* loggerName, char* groupName, uint32_t timeout);

// ---------------------------------------------------------------- download and record table

// Vendor USB. ch1/ch2: room for requestedBytes / 4 samples, or 8000 when
// requestedBytes is 0 (the whole memory); header: 64 bytes. The number of
// records, or a code.
QVKL3WF_API int32_t QvKL3wfCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* header,
                                          int32_t requestedBytes, uint32_t timeout);
// Bridge. ch1/ch2: room for requestedCount samples; table: 128 bytes.
QVKL3WF_API int32_t QvKL3wfCom_GetRecData_3A(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* table,
                                             int32_t requestedCount, uint32_t timeout);
// Progress of the running download: packets (vendor USB) or 1024-byte blocks
// (bridge). -24 when no transfer runs.
QVKL3WF_API int32_t QvKL3wfCom_GetRcvStatus(uint32_t serial, int16_t* total, int16_t* done);
// Asks the running (or the next) download of the logger to stop.
QVKL3WF_API int32_t QvKL3wfCom_CancelCom(uint32_t serial);

// source non-zero: the table of the recorded data; 0: the current table.
QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl_3A(uint32_t serial, uint8_t* table, uint8_t source,
                                            uint32_t timeout);
// interval, start word, p4 (not used), byte 3, 0 or 0x80, 0 or 1, 32-bit word.
QVKL3WF_API int32_t QvKL3wfCom_SetRecTblRecStart_3A(uint32_t serial, int16_t interval, int32_t p3, int32_t p4,
                                                    uint8_t p5, uint8_t p6, uint8_t p7, int32_t p8,
                                                    uint32_t timeout);

// The vendor-USB record table (64 bytes, built from zero; byte 18 is 0xF0).
// Arguments p2 ... p14 go to: 16-bit at 0, 32-bit at 19 and 23, bytes 32, 33,
// 43, 42, 48, 32-bit at 58, and the four calibration values at 34, 36, 38
// and 40.
QVKL3WF_API int32_t QvKL3wfCom_SetRecTbl(uint32_t serial, int16_t p2, int32_t p3, int32_t p4, uint8_t p5,
                                         uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9, int32_t p10,
                                         int16_t p11, int16_t p12, int16_t p13, int16_t p14,
                                         uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetRecTblRecStart(uint32_t serial, int16_t p2, int32_t p3, int32_t p4,
                                                 uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9,
                                                 int32_t p10, int16_t p11, int16_t p12, int16_t p13,
                                                 int16_t p14, uint32_t timeout);
// As above, with the two sensor codes (1 ... 6) written when writeSensors is
// non-zero.
QVKL3WF_API int32_t QvKL3wfCom_SetRecTbl_KL37(uint32_t serial, int16_t p2, int32_t p3, int32_t p4, uint8_t p5,
                                              uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9, int32_t p10,
                                              int16_t p11, int16_t p12, int16_t p13, int16_t p14,
                                              int32_t writeSensors, uint8_t sensor1, uint8_t sensor2,
                                              uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetRecTblRecStart_KL37(uint32_t serial, int16_t p2, int32_t p3, int32_t p4,
                                                      uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8,
                                                      uint8_t p9, int32_t p10, int16_t p11, int16_t p12,
                                                      int16_t p13, int16_t p14, int32_t writeSensors,
                                                      uint8_t sensor1, uint8_t sensor2, uint32_t timeout);
// Outputs: 16-bit at 0; the 32-bit values at 19 and 23 (two values); bytes
// 32, 33, 43, 42; 32-bit at 44; byte 48; 16-bit at 34, 36, 38, 40, 58, 60, 62.
QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl(uint32_t serial, int16_t* p2, int32_t* p3, uint8_t* p4, uint8_t* p5,
                                         uint8_t* p6, uint8_t* p7, int32_t* p8, uint8_t* p9, int16_t* p10,
                                         int16_t* p11, int16_t* p12, int16_t* p13, int16_t* p14, int16_t* p15,
                                         int16_t* p16, uint32_t timeout);
// As QvKL3wfCom_GetRecTbl with the two sensor codes before the last three.
QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl_KL37(uint32_t serial, int16_t* p2, int32_t* p3, uint8_t* p4,
                                              uint8_t* p5, uint8_t* p6, uint8_t* p7, int32_t* p8, uint8_t* p9,
                                              int16_t* p10, int16_t* p11, int16_t* p12, int16_t* p13,
                                              uint8_t* sensor1, uint8_t* sensor2, int16_t* p16, int16_t* p17,
                                              int16_t* p18, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl2(uint32_t serial, uint8_t* block, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetRecTblByte(uint32_t serial, uint8_t position, uint8_t value,
                                             uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetRecTblByte(uint32_t serial, uint8_t position, uint8_t* value,
                                             uint32_t timeout);

// ---------------------------------------------------------------- recording control and status

QVKL3WF_API int32_t QvKL3wfCom_StartRec(uint32_t serial, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_ReservStartRec(uint32_t serial, uint32_t value, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_RecStop(uint32_t serial, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetRecNum(uint32_t serial, int16_t* count, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetMacCode(uint32_t serial, int16_t* modelCode, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetUnit(uint32_t serial, uint8_t unit, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetDsp(uint32_t serial, uint8_t display, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2,
                                          uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetRomRevision(uint32_t serial, uint8_t* revision, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetRomRevision_3A(uint32_t serial, int16_t* revision1, int16_t* revision2,
                                                 int16_t* revision3, uint32_t timeout);

// ---------------------------------------------------------------- limits, calibration, names, history

QVKL3WF_API int32_t QvKL3wfCom_SetLimit(uint32_t serial, int16_t ch1Upper, int16_t ch1Lower, int16_t ch1Third,
                                        int16_t ch2Upper, int16_t ch2Lower, int16_t ch2Third, uint8_t enable,
                                        uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetLimit(uint32_t serial, int16_t* ch1Upper, int16_t* ch1Lower,
                                        int16_t* ch1Third, int16_t* ch2Upper, int16_t* ch2Lower,
                                        int16_t* ch2Third, uint8_t* enable, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetLimit_3A(uint32_t serial, int16_t ch1Upper, int16_t ch1Lower,
                                           int16_t ch1Third, int16_t ch2Upper, int16_t ch2Lower,
                                           int16_t ch2Third, uint8_t enable, int32_t f1, int32_t f2,
                                           int32_t f3, int32_t f4, int32_t f5, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetLimit_3A(uint32_t serial, int16_t* ch1Upper, int16_t* ch1Lower,
                                           int16_t* ch1Third, int16_t* ch2Upper, int16_t* ch2Lower,
                                           int16_t* ch2Third, uint8_t* enable, uint8_t* f1, uint8_t* f2,
                                           uint8_t* f3, uint8_t* f4, uint8_t* f5, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_ClearWarning_3A(uint32_t serial, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetCalibration(uint32_t serial, int16_t c1, int16_t c2, int16_t c3, int16_t c4,
                                              uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetCalibration(uint32_t serial, int16_t* c1, int16_t* c2, int16_t* c3,
                                              int16_t* c4, uint32_t timeout);
// Each text may be null (its field is then written empty).
QVKL3WF_API int32_t QvKL3wfCom_SetName(uint32_t serial, const char* loggerName, const char* groupName,
                                       const char* ch1Name, const char* ch2Name, uint32_t timeout);
// loggerName: 16 bytes (26 for model codes 29 and 30); the others 16 bytes.
QVKL3WF_API int32_t QvKL3wfCom_GetName(uint32_t serial, char* loggerName, char* groupName, char* ch1Name,
                                       char* ch2Name, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetHistory(uint32_t serial, const uint8_t* history80, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetHistory(uint32_t serial, uint8_t* history80, uint32_t timeout);

// ---------------------------------------------------------------- transmission and LAN

QVKL3WF_API int32_t QvKL3wfCom_SetAutoTransmitTime(uint32_t serial, uint8_t a, uint8_t b, uint32_t interval,
                                                   uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4,
                                                   uint32_t v5, uint32_t v6, uint32_t v7, uint32_t v8,
                                                   uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetAutoTransmitTime(uint32_t serial, int32_t* a, int32_t* b, int32_t* interval,
                                                   int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4,
                                                   int32_t* v5, int32_t* v6, int32_t* v7, int32_t* v8,
                                                   uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetAutoSendAddress(uint32_t serial, const char* address, int16_t port,
                                                  uint32_t timeout);
// address: 126 bytes.
QVKL3WF_API int32_t QvKL3wfCom_GetAutoSendAddress(uint32_t serial, char* address, int16_t* port,
                                                  uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetAutoSendAddress_3A(uint32_t serial, const char* address, int16_t port,
                                                     int16_t second, uint32_t timeout);
// address: 124 bytes.
QVKL3WF_API int32_t QvKL3wfCom_GetAutoSendAddress_3A(uint32_t serial, char* address, int16_t* port,
                                                     int16_t* second, uint32_t timeout);
// Settings set 1 ... 3. Network name at most 32 bytes; key at most 64 bytes
// (32 with security kind 3, which also takes a second text of up to 32
// bytes); addresses as dotted texts. The key is not kept after the call.
QVKL3WF_API int32_t QvKL3wfCom_SetWirelessLan(uint32_t serial, int32_t set, int32_t a,
                                              const char* networkName, int32_t b, int32_t security,
                                              const char* second, const char* key, uint8_t d,
                                              const char* address1, const char* address2,
                                              const char* address3, const char* address4,
                                              const char* address5, uint8_t e, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetWirelessLan_WithoutPw(uint32_t serial, int32_t set, int32_t a,
                                                        const char* networkName, int32_t b, int32_t security,
                                                        uint8_t keyLength, uint8_t d, const char* address1,
                                                        const char* address2, const char* address3,
                                                        const char* address4, const char* address5, uint8_t e,
                                                        uint32_t timeout);
// networkName: 32 bytes; addresses: 16 bytes each.
QVKL3WF_API int32_t QvKL3wfCom_GetWirelessLan(uint32_t serial, int32_t set, int32_t* a, char* networkName,
                                              int32_t* b, int32_t* security, int32_t* keyLength, int32_t* d,
                                              char* address1, char* address2, char* address3, char* address4,
                                              char* address5, int32_t* e, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetWlPassword(uint32_t serial, int32_t set, uint8_t* keyBlock64,
                                             uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_Set3nwLanSettings(uint32_t serial, uint8_t d, const char* address1,
                                                 const char* address2, const char* address3,
                                                 const char* address4, const char* address5, uint8_t e,
                                                 uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_Get3nwLanSettings(uint32_t serial, int32_t* d, char* address1, char* address2,
                                                 char* address3, char* address4, char* address5, int32_t* e,
                                                 uint32_t timeout);

// ---------------------------------------------------------------- proxy, time, device information, BLE

QVKL3WF_API int32_t QvKL3wfCom_SetProxy(uint32_t serial, int32_t set, const char* address, int16_t port,
                                        uint32_t timeout);
// address: 126 bytes (124 written over the bridge).
QVKL3WF_API int32_t QvKL3wfCom_GetProxy(uint32_t serial, int32_t set, char* address, int16_t* port,
                                        uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetTimeInfo(uint32_t serial, int16_t t1, int32_t flag, int16_t t2,
                                           uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetTimeInfo(uint32_t serial, int32_t* t1, int32_t* flag, int32_t* t2,
                                           uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetDateTime_3A(uint32_t serial, uint8_t* year, uint8_t* month, uint8_t* day,
                                              uint8_t* hour, uint8_t* minute, uint8_t* second,
                                              uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetDateTime(uint32_t serial, uint8_t year, uint8_t month, uint8_t day,
                                           uint8_t hour, uint8_t minute, uint8_t second, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetRegiCode(uint32_t serial, uint32_t* code, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetMacAddr(uint32_t serial, uint8_t* mac6, uint32_t timeout);
// log: 768 bytes over vendor USB, 2040 over the bridge.
QVKL3WF_API int32_t QvKL3wfCom_GetLog(uint32_t serial, uint8_t* log, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetBatteryAlarm(uint32_t serial, int32_t flag, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetBatteryAlarm(uint32_t serial, int32_t* flag, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetBleEnable(uint32_t serial, int32_t flag, uint32_t timeout);
// information: 4 bytes, written over vendor USB only.
QVKL3WF_API int32_t QvKL3wfCom_GetBleSettings(uint32_t serial, int32_t* status, uint8_t* information,
                                              uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_InitDevSettings(uint32_t serial, uint32_t timeout);

// ---------------------------------------------------------------- bridge models only

QVKL3WF_API int32_t QvKL3wfCom_StartApScan(uint32_t serial, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_StopApScan(uint32_t serial, uint32_t timeout);
// The access-point text of the running scan, up to its end mark; size: bytes
// of the list buffer.
QVKL3WF_API int32_t QvKL3wfCom_GetAPInfo(uint32_t serial, char* list, int32_t size, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetButtonLock(uint32_t serial, uint8_t lock, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_ClearMaxMin(uint32_t serial, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetMaxMinClearTimer(uint32_t serial, int32_t timer, int32_t on, int32_t hour,
                                                   int32_t minute, int32_t second, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetMaxMinClearTimer(uint32_t serial, int32_t timer, int32_t* on, int32_t* hour,
                                                   int32_t* minute, int32_t* second, uint32_t timeout);
// size: 0 ... 2048 bytes, sent in chunks of 1024.
QVKL3WF_API int32_t QvKL3wfCom_SetCertificate(uint32_t serial, const uint8_t* certificate, int32_t size,
                                              uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetCertTable(uint32_t serial, const uint8_t* table64, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_GetCertTable(uint32_t serial, uint8_t* table64, uint8_t* valid,
                                            uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_DeleteCertTable(uint32_t serial, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_SetSntpInfo(uint32_t serial, int32_t on, const char* server, uint32_t timeout);
// server: 62 bytes.
QVKL3WF_API int32_t QvKL3wfCom_GetSntpInfo(uint32_t serial, int32_t* on, char* server, uint32_t timeout);
QVKL3WF_API int32_t QvKL3wfCom_InitBleInfo(uint32_t serial, uint32_t timeout);

#ifdef __cplusplus
}
#endif
