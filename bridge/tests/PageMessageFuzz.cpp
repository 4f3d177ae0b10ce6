// Fuzz target: what the program sends a page, read as the page's web process
// reads it: the argument list of a process message ("av", serialized as the
// engine hands it over) turned into script values in a page's context (the
// values an event listener is called with), and those values turned back
// into message entries as a page's own messages are.
#include <jsc/jsc.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bridge/ListValue.h"
#include "bridge/ValueConvert.h"

// The engine keeps every property name it is given for the life of the
// process (its table of atoms), and its allocations cannot be told apart
// from the target's without a slow unwinder: leaks are not looked for here.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JSCContext* context = jsc_context_new();
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* list = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("av"), bytes, FALSE));
  g_bytes_unref(bytes);
  std::vector<JSCValue*> values = mirel::cef::ListToJsValues(context, list);
  if (values.size() != mirel::cef::ListSize(list)) std::abort();
  for (JSCValue* value : values) {
    GVariant* back = g_variant_ref_sink(mirel::cef::JsToListItem(value));
    mirel::cef::EntryToJson(back);
    g_variant_unref(back);
    g_object_unref(value);
  }
  JSCValue* array = mirel::cef::ListToJsArray(context, list);
  GVariant* again = g_variant_ref_sink(mirel::cef::JsToListItem(array));
  if (mirel::cef::ListSize(again) != mirel::cef::ListSize(list)) std::abort();
  g_variant_unref(again);
  g_object_unref(array);
  g_variant_unref(list);
  return 0;
}
