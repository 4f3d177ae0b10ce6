/*
 * Converts script values to message entries and back, with functions that recurse through
 * containers. From script, ToListItem and ObjectToDictionary choose an entry by testing the
 * value's type, and a depth count passed down ends cyclic objects. Towards script, EntryToJs
 * chooses by the entry's GVariant type and calls the list, dictionary and binary builders, which
 * release each child once it is stored.
 */
#include "bridge/ValueConvert.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "bridge/ListValue.h"

namespace mirel::cef {

namespace {

// Nesting deeper than this (for example a cyclic object) ends in null.
constexpr int kMaxDepth = 64;

// True for a number that an int entry holds exactly: 2147483647 passes, while 2147483648, 1.5 and
// NaN do not. Negative zero is refused too, since an int would lose its sign, and goes out as a
// double.
bool IsInt32(JSCValue* v) {
  if (!jsc_value_is_number(v)) return false;
  double d = jsc_value_to_double(v);
  return std::isfinite(d) && std::trunc(d) == d && d >= INT32_MIN && d <= INT32_MAX &&
         !(d == 0 && std::signbit(d));
}

std::string JsString(JSCValue* v) {
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

GVariant* ToListItem(JSCValue* value, int depth);
GVariant* ArrayToList(JSCValue* array, int depth);
GVariant* ObjectToDictionary(JSCValue* value, int depth);

// The order of the tests matters: an array is also an object to the engine, and a 32-bit integer
// is also a number. Undefined becomes null here, which keeps later elements at their index.
GVariant* ToListItem(JSCValue* value, int depth) {
  if (!value || depth > kMaxDepth) return NullEntry();
  if (jsc_value_is_array(value)) return ArrayToList(value, depth + 1);
  if (jsc_value_is_string(value)) return g_variant_new_string(JsString(value).c_str());
  if (jsc_value_is_boolean(value)) return g_variant_new_boolean(jsc_value_to_boolean(value));
  if (IsInt32(value)) return g_variant_new_int32(jsc_value_to_int32(value));
  if (jsc_value_is_number(value)) return g_variant_new_double(jsc_value_to_double(value));
  if (jsc_value_is_object(value)) {
    GVariant* dict = ObjectToDictionary(value, depth + 1);
    return dict ? dict : NullEntry();
  }
  return NullEntry();
}

// Past the depth limit the list stays empty. A top-level array is read at depth 1 and an array
// inside it one deeper, so the 65th level is the first to come out empty.
GVariant* ArrayToList(JSCValue* array, int depth) {
  std::vector<GVariant*> entries;
  if (depth <= kMaxDepth) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    double n = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    // The test for n > 0 stops zero, negative and NaN lengths before the cast, and the cap of ten
    // million elements keeps the cast in range.
    for (unsigned i = 0; n > 0 && i < unsigned(std::min(n, 1e7)); ++i) {
      JSCValue* element = jsc_value_object_get_property_at_index(array, i);
      entries.push_back(ToListItem(element, depth));
      if (element) g_object_unref(element);
    }
  }
  return MakeList(entries);
}

GVariant* ObjectToDictionary(JSCValue* value, int depth) {
  if (!value || !jsc_value_is_object(value)) return nullptr;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // Past the depth limit no names are read; a null key list skips the loop and gives an empty
  // dictionary.
  gchar** keys = depth <= kMaxDepth ? jsc_value_object_enumerate_properties(value) : nullptr;
  for (gchar** k = keys; k && *k; ++k) {
    JSCValue* member = jsc_value_object_get_property(value, *k);
    GVariant* entry = nullptr;
    // A null pointer left in `entry` drops the key, unlike NullEntry(), which sends the key with a
    // null.
    if (!member || jsc_value_is_undefined(member)) {
      entry = nullptr;
    } else if (jsc_value_is_null(member)) {
      entry = NullEntry();
    } else if (jsc_value_is_boolean(member)) {
      entry = g_variant_new_boolean(jsc_value_to_boolean(member));
    } else if (IsInt32(member)) {
      entry = g_variant_new_int32(jsc_value_to_int32(member));
    } else if (jsc_value_is_number(member)) {
      // Unsigned values above 2^31 stay numbers of the same value.
      entry = g_variant_new_double(jsc_value_to_double(member));
    } else if (jsc_value_is_string(member)) {
      entry = g_variant_new_string(JsString(member).c_str());
    } else if (jsc_value_is_array(member)) {
      entry = ArrayToList(member, depth + 1);
    } else if (jsc_value_is_function(member) || jsc_value_object_is_instance_of(member, "Date")) {
      // Both are objects to the engine, so they are caught before the object branch, which would
      // make dictionaries of them.
      entry = NullEntry();
    } else if (jsc_value_is_object(member)) {
      entry = ObjectToDictionary(member, depth + 1);
      if (!entry) entry = NullEntry();
    }
    // The builder takes over the floating entry, so it is not released here.
    if (entry) g_variant_builder_add(&builder, "{sv}", *k, entry);
    if (member) g_object_unref(member);
  }
  g_strfreev(keys);
  return g_variant_builder_end(&builder);
}

}  // namespace

GVariant* JsToListItem(JSCValue* value) {
  return ToListItem(value, 0);
}

// Each byte becomes a number from 0 to 255: the bytes FF 00 give [255, 0].
JSCValue* BinaryToJsArray(JSCContext* context, GVariant* binary) {
  gsize n = 0;
  auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(binary, &n, 1));
  JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
  for (gsize i = 0; i < n; ++i) {
    JSCValue* byte = jsc_value_new_number(context, bytes[i]);
    jsc_value_object_set_property_at_index(array, guint(i), byte);
    g_object_unref(byte);
  }
  return array;
}

JSCValue* ListToJsArray(JSCContext* context, GVariant* list) {
  JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
  for (size_t i = 0, n = ListSize(list); i < n; ++i) {
    JSCValue* element = ListItemToJs(context, list, i);
    jsc_value_object_set_property_at_index(array, guint(i), element);
    g_object_unref(element);
  }
  return array;
}

JSCValue* DictionaryToJsObject(JSCContext* context, GVariant* dictionary) {
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  GVariantIter iter;
  g_variant_iter_init(&iter, dictionary);
  const char* key = nullptr;
  GVariant* child = nullptr;
  // The & borrows the key from the dictionary, while the child is a new reference that each pass
  // must release.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &child)) {
    JSCValue* member = EntryToJs(context, child);
    jsc_value_object_set_property(object, key, member);
    g_object_unref(member);
    g_variant_unref(child);
  }
  return object;
}

JSCValue* EntryToJs(JSCContext* context, GVariant* entry) {
  if (IsNullEntry(entry)) return jsc_value_new_null(context);
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_BOOLEAN))
    return jsc_value_new_boolean(context, g_variant_get_boolean(entry));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_INT32))
    return jsc_value_new_number(context, g_variant_get_int32(entry));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_DOUBLE))
    return jsc_value_new_number(context, g_variant_get_double(entry));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_STRING))
    return jsc_value_new_string(context, g_variant_get_string(entry, nullptr));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_BYTESTRING)) return BinaryToJsArray(context, entry);
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE("a{sv}"))) return DictionaryToJsObject(context, entry);
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE("av"))) return ListToJsArray(context, entry);
  // An entry of another type, such as a 64-bit integer, becomes null instead of failing.
  return jsc_value_new_null(context);
}

JSCValue* ListItemToJs(JSCContext* context, GVariant* list, size_t index) {
  GVariant* entry = ListEntry(list, index);
  if (!entry) return nullptr;
  JSCValue* out = EntryToJs(context, entry);
  g_variant_unref(entry);
  return out;
}

// The vector does not release its values; the caller unrefs each one.
std::vector<JSCValue*> ListToJsValues(JSCContext* context, GVariant* list) {
  std::vector<JSCValue*> out;
  for (size_t i = 0, n = ListSize(list); i < n; ++i) out.push_back(ListItemToJs(context, list, i));
  return out;
}

}  // namespace mirel::cef
