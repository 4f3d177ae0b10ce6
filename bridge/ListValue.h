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

// The query's message and its answer, built and read child by child (the
// format-string calls cost more than the rest of the message's handling).
// A query: "(xss)" request id, request text, frame URI (floating).
GVariant* MakeQueryMessage(int64_t requestId, const char* request, const char* frameUri);
// An answer: "(bis)" success, code, text (floating).
GVariant* MakeAnswerMessage(bool success, int32_t code, const char* text);
// The parts of a "(xss)" query; the texts live as long as `query`.
void ReadQueryMessage(GVariant* query, int64_t& requestId, const char*& request, const char*& frameUri);
// The parts of a "(bis)" answer; the text lives as long as `answer`.
void ReadAnswerMessage(GVariant* answer, bool& success, int32_t& code, const char*& text);

// JSON equivalents (ints stay ints, binary becomes an array of byte numbers).
picojson::value EntryToJson(GVariant* entry);
GVariant* JsonToEntry(const picojson::value& value);  // floating

}  // namespace mirel::cef
