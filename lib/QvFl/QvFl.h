// Public interface of the record-file library libQvFl.so: exports that write
// an XML record file (klz) from the record-file interface objects, the time of
// the last record of a KL3A download, and the OEM naming switch.
//
// Every export returns a signed 32-bit result: 0 on success, 11..16 for a null
// argument, 30 or 30000 for an unsupported model type, 1000 + step for a failed
// writer step, 10000 + n for caller data a reader cannot use, 9999 for any
// other failure. No exception leaves an export. Paths and encoding names are
// zero-terminated wide texts; a failed path-form export leaves no file behind
// (an existing file is replaced only by a complete document), and a failed
// stream-form export writes nothing to the caller's stream.
#pragma once

#include <cstdint>

#include "file/QvFlInterface.h"

#if defined(QVFL_BUILDING)
#define QVFL_API __attribute__((visibility("default")))
#else
#define QVFL_API
#endif

QVFL_API int32_t QvFlCreateKlzRecordedData(const wchar_t* path, const IQvFlTime* time, const IQvFlBase* base,
                                           const IQvFlRemote* remote, const wchar_t* encoding);

QVFL_API int32_t QvFlCreateKlzRecordedData2RemoteUnits(const wchar_t* path, const IQvFlTime* time,
                                                       const IQvFlBase* base, const IQvFlRemote* first,
                                                       const IQvFlRemote* second, const wchar_t* encoding);

QVFL_API int32_t QvFlCreateKlzRecordedDataWKL732USB(const wchar_t* path, const IQvFlTime* time,
                                                    const IQvFlRemoteWKL732USB* logger,
                                                    const wchar_t* encoding);

QVFL_API int32_t QvFlCreateKlzRecordedDataWKL730USB(const wchar_t* path, const IQvFlTime* time,
                                                    const IQvFlRemoteWKL730USB* logger,
                                                    const wchar_t* encoding);

QVFL_API int32_t QvFlCreateKlzRecordedDataKL2(QvOStream* stream, const IQvFlTime* time,
                                              const IQvFlKL2* logger);

QVFL_API int32_t QvFlCreateKlzRecordedDataKL366W(const wchar_t* path, const IQvFlTime* time,
                                                 const IQvFlKL366W* logger, const wchar_t* encoding);

QVFL_API int32_t QvFlCreateKlzRecordedDataKL3Ui(QvOStream* stream, const IQvFlTime* time,
                                                const IQvFlKL3Ui* logger);

// Stream form: every Wi-Fi/LAN model (types 9 to 14 and 26 to 30), with the
// group element and the author.
QVFL_API int32_t QvFlCreateKlzRecordedDataKL3wfUSB(QvOStream* stream, const IQvFlTime* time,
                                                   const IQvFlKL3wfUSB* logger);

// Path form: model types 9 to 14 only.
QVFL_API int32_t QvFlCreateKlzRecordedDataKL3wfUSB(const wchar_t* path, const IQvFlTime* time,
                                                   const IQvFlKL3wfUSB* logger, const wchar_t* encoding);

// Time of the last record of a KL3A download (128-byte record table), given
// the caller's current time; written to *result on success.
QVFL_API int32_t QvFlCalcLastDataUnixtime(uint32_t now, const IQvFlKL3wfUSB* logger, uint32_t* result);

// 1 selects the OEM model names for every later file of the process; any
// other value the standard names. Always 0.
QVFL_API int32_t QvFlSetOEM(int32_t oem);
