// Values of process messages: a message's arguments are one GVariant list of
// type "av"; each entry is boxed in a variant and is one of
//   null "mv" (empty), bool "b", int "i", double "d", string "s",
//   binary "ay", dictionary "a{sv}", list "av".
#pragma once

#include <glib.h>
#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::cef {

GVariant* NullEntry();                                      // floating "mv" nothing
GVariant* MakeList(const std::vector<GVariant*>& entries);  // floating "av"; entries may be floating
bool IsNullEntry(GVariant* entry);                          // entry unboxed
// The unboxed entry i of an "av" list (new reference) or null when out of range.
GVariant* ListEntry(GVariant* list, size_t index);
size_t ListSize(GVariant* list);

// JSON equivalents (ints stay ints, binary becomes an array of byte numbers).
picojson::value EntryToJson(GVariant* entry);
GVariant* JsonToEntry(const picojson::value& value);  // floating

}  // namespace mirel::cef
