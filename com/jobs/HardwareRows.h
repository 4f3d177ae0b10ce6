#pragma once
// What the logger search adds to its list besides the loggers it reached:
// configured USB-serial bridges that are present but cannot be opened (held
// by another program, or refused to this user), and the problems of the
// hardware settings files, so that nothing is left out without a word.

#include <picojson.h>

#include <set>
#include <string>

namespace mirel::com {

// The rows for the bridges of every configured kind (usb-ids.ini, or the ids
// a scenario set) present on ports that `listed` does not hold and that this
// user cannot take now:
//   {"comInfo":{"com":1,"descr":"","model","name":"","port"},"model","name":"",
//    "optical":false,"serial":"","state":"busy"|"noAccess","usb":true}
// ("noAccess": the tty, or for the display loggers the USB device whose latch
// identifies them); then the USB serial devices present (system ports only)
// whose ids no section names, as the same row with the model "USB serial
// device", "state":"unnamed" and their ids as "vendor" and "product" (four
// hexadecimal digits each); then one {"message","state":"settings"} per
// problem of usb-ids.ini and QvW7_CmnUSB.ini beside the programs; and, when no
// section sets a USB id, {"message","state":"setup"} saying so and where the
// file goes.
picojson::array HardwareRows(const std::set<int32_t>& listed);

// A row of a note: {"message","state"}.
picojson::object NoteRow(const std::string& message, const std::string& state);
// The notes of settings not made: no USB id, no Bluetooth company id; each
// names the file and where it goes.
std::string NoUsbIdsText();
std::string NoBluetoothCompanyText();

// The logger search's answer (a JSON array text) with those rows after the
// loggers; the ports of its USB connections count as listed.
std::string WithHardwareRows(const std::string& answer);

}  // namespace mirel::com
