// Results of the display-logger libraries (all four).
#pragma once

#include <stdint.h>

#define QVDISPLAY_OK 0
#define QVDISPLAY_DEVICE_OPEN_ERR (-2)    // serial not identified, or the port is not there
#define QVDISPLAY_DEVICE_IN_USE (-3)      // the port stayed busy for three tries
#define QVDISPLAY_DEVICE_COMOUT_ERR (-4)  // sending failed
#define QVDISPLAY_RCV_SIZE_ERR (-5)       // the reply has another length than expected
#define QVDISPLAY_RCV_SOH_ERR (-6)        // the reply does not start with SOH (also: nothing came)
#define QVDISPLAY_RCV_CMD_ERR (-7)        // the reply answers another command
#define QVDISPLAY_RCV_NAK_ERR (-8)        // status 0x15
#define QVDISPLAY_RCV_RECORDING (-9)      // status 0x09
#define QVDISPLAY_RCV_STATUS_ERR (-10)    // another status
#define QVDISPLAY_RCV_DATALEN_ERR (-11)   // the length field disagrees with the bytes received
#define QVDISPLAY_RCV_CHECKSUM_ERR (-12)  // wrong byte sum
#define QVDISPLAY_RCV_BLOCKNO_ERR (-13)   // a data block out of sequence
#define QVDISPLAY_RCV_SENSOR_ERR (-14)    // status 0x35 (light libraries)
#define QVDISPLAY_CANCELLED (-15)         // the download was cancelled
#define QVDISPLAY_POWER_OFF (-20)         // bit 3 of the bridge's latch is clear
#define QVDISPLAY_READLATCH_ERR (-21)     // the latch read failed
#define QVDISPLAY_ARGUMENT_ERR (-30)
#define QVDISPLAY_NO_RECDATA (-31)
// Serial not known to the progress and cancel exports; no memory; or a
// logger that announces more records than the caller's arrays hold.
#define QVDISPLAY_BUFARIA_ERR (-32)
#define QVDISPLAY_IDLE_STATUS (-33)  // no download running

#if defined(QV_DISPLAY_BUILD)
#define QV_DISPLAY_API __attribute__((visibility("default")))
#else
#define QV_DISPLAY_API
#endif
