// Conversions between script values and the entries of process messages
// (see ListValue.h for the entry types). Run in the web process inside the
// value's context.
#pragma once

#include <glib.h>
#include <jsc/jsc.h>

#include <vector>

namespace mirel::cef {

// Message entry → script value (new references).
JSCValue* ListItemToJs(JSCContext* context, GVariant* list, size_t index);  // null when out of range
std::vector<JSCValue*> ListToJsValues(JSCContext* context, GVariant* list);
JSCValue* ListToJsArray(JSCContext* context, GVariant* list);
JSCValue* DictionaryToJsObject(JSCContext* context, GVariant* dictionary);
JSCValue* BinaryToJsArray(JSCContext* context, GVariant* binary);
JSCValue* EntryToJs(JSCContext* context, GVariant* entry);

// Script value → message entry (floating). An array becomes a list, a string
// a string, a bool a bool, a signed 32-bit integer an int, another number a
// double, another object a dictionary; null and undefined give null. In a
// dictionary, unsigned or signed 32-bit integers that fit an int are ints,
// every other number a double (so values above 2^31 keep their value); dates
// and functions are null; undefined members are left out.
GVariant* JsToListItem(JSCValue* value);

}  // namespace mirel::cef
