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

// The family registrations the table names.
// The Wi-Fi/LAN loggers on vendor USB: app.com.KL3wf.getRecord.
void RegisterKL3wfJsFunctions(cef::JsRegistrar& registrar);
// The base stations: their executor factory and app.com.WKL766.getRecordViaOptical.
void RegisterWKL766JsFunctions(cef::JsRegistrar& registrar);
// The KL366W loggers: app.com.KL366W.getRecord.
void RegisterKL366WJsFunctions(cef::JsRegistrar& registrar);
// The packet USB families: app.com.KL3Ui.getRecord, app.com.KL39U.getRecord.
void RegisterKL3UiJsFunctions(cef::JsRegistrar& registrar);
void RegisterKL39UJsFunctions(cef::JsRegistrar& registrar);
// The display-logger families: app.com.WKL732.getRecord, app.com.WKL730.getRecord,
// app.com.KL32Ui.getRecord, app.com.KL30Ui.getRecord.
void RegisterWKL732JsFunctions(cef::JsRegistrar& registrar);
void RegisterWKL730JsFunctions(cef::JsRegistrar& registrar);
void RegisterKL32UiJsFunctions(cef::JsRegistrar& registrar);
void RegisterKL30UiJsFunctions(cef::JsRegistrar& registrar);
// The collector families: app.com.KL76U8.getRecord (a logger on an optical
// cable) and app.com.KL73DCi.getRecord (a logger behind a collector).
void RegisterKL76U8JsFunctions(cef::JsRegistrar& registrar);
void RegisterKL73DCiJsFunctions(cef::JsRegistrar& registrar);
// The Bluetooth LE families, last: app.com.KL2.getRecord,
// app.com.KL29.getRecord, app.com.KL3wf.getRecordViaBle,
// app.com.KL3A.getRecordViaBle, app.com.WKL766.getRecordViaBle.
void RegisterBleJsFunctions(cef::JsRegistrar& registrar);

// The two bridge models of the Wi-Fi/LAN family over USB: the query
// app.com.KL3A.getRecord alone; the Bluetooth LE list names it among its
// jobs (after app.com.KL3A.getRecordViaBle, under its namespace line).
void RegisterKL3AGetRecord(cef::JsRegistrar& registrar);

}  // namespace mirel::com
