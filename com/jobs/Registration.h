// Registration of the device jobs. The program calls
// RegisterDeviceJsFunctions once, after the application functions
// (app/ScriptFunctions.cpp): it registers app.com's own functions, makes the
// searchers of the family table (Families.h) and calls each family
// registration of the table once, at its first row. A family registration
// adds its namespace lines and download jobs to the program's registry.
// They never run in a web process: the stubs they make reach the pages as
// data (bridge/README.md), so a job may add queries, and natives only when
// their code is script alone (JsNativeFunction::GetJsCode without the
// native dispatcher, as app.com.getRecord).
#pragma once

#include "bridge/JsManager.h"

namespace mirel::com {

// Everything below, in the table's order.
void RegisterDeviceJsFunctions(cef::JsRegistrar& registrar);

// "app.com": app.com.searchUSB, app.com.searchBLE, app.com.searchLogger,
// app.com.getRecord, app.com.getFamilies.
void RegisterComJsFunctions(cef::JsRegistrar& registrar);

// The family registrations, void <registrar>(cef::JsRegistrar&), are named
// by the rows of the family table (FamilyRows.h), from which the build
// declares them for the table; each family's jobs define theirs.

// The two bridge models of the Wi-Fi/LAN family over USB: the query
// app.com.KL3A.getRecord alone; the Bluetooth LE list names it among its
// jobs (after app.com.KL3A.getRecordViaBle, under its namespace line).
void RegisterKL3AGetRecord(cef::JsRegistrar& registrar);

}  // namespace mirel::com
