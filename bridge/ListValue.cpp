/*
 * Builds and reads the GVariants that carry message arguments, queries and answers, and converts
 * entries to and from JSON. MakeList boxes each entry in a variant and ListEntry undoes this, so
 * the converters work on unboxed values and call themselves for nested lists and dictionaries.
 * Built values are floating and are owned by whichever container or call sinks them, while
 * children that are read out are owned references to be released.
 */
#include "bridge/ListValue.h"

#include <cmath>

namespace mirel::cef {

GVariant* NullEntry() {
  return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
}

GVariant* MakeList(const std::vector<GVariant*>& entries) {
  // Made in one step from the boxed entries: no builder for lists that are
  // made for every progress value and answer.
  std::vector<GVariant*> boxed;
  boxed.reserve(entries.size());
  // Boxing gives entries of different types the one element type an array needs, and takes over
  // floating entries. The explicit element type below also makes an empty list valid.
  for (GVariant* entry : entries) boxed.push_back(g_variant_new_variant(entry));
  return g_variant_new_array(G_VARIANT_TYPE_VARIANT, boxed.data(), boxed.size());
}

bool IsNullEntry(GVariant* entry) {
  // A null pointer counts as a null entry too, so ListEntry's result for a bad index can be passed
  // straight in.
  return !entry || (g_variant_is_of_type(entry, G_VARIANT_TYPE_MAYBE) && g_variant_n_children(entry) == 0);
}

size_t ListSize(GVariant* list) {
  // Anything but an "av" has size 0, which makes ListEntry return null for every index instead of
  // reading a value of the wrong type.
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("av"))) return 0;
  return g_variant_n_children(list);
}

GVariant* MakeQueryMessage(int64_t requestId, const char* request, const char* frameUri) {
  // The order of the parts is the wire format: ReadQueryMessage fetches them by index and has to
  // change together with it.
  GVariant* parts[] = {g_variant_new_int64(requestId), g_variant_new_string(request),
                       g_variant_new_string(frameUri)};
  return g_variant_new_tuple(parts, 3);
}

GVariant* MakeAnswerMessage(bool success, int32_t code, const char* text) {
  GVariant* parts[] = {g_variant_new_boolean(success), g_variant_new_int32(code), g_variant_new_string(text)};
  return g_variant_new_tuple(parts, 3);
}

namespace {

// Child i of a tuple; a text stays valid while the tuple lives.
GVariant* Child(GVariant* tuple, size_t index) {
  return g_variant_get_child_value(tuple, index);
}

}  // namespace

void ReadQueryMessage(GVariant* query, int64_t& requestId, const char*& request, const char*& frameUri) {
  GVariant* id = Child(query, 0);
  GVariant* text = Child(query, 1);
  GVariant* frame = Child(query, 2);
  requestId = g_variant_get_int64(id);
  request = g_variant_get_string(text, nullptr);
  frameUri = g_variant_get_string(frame, nullptr);
  // Releasing the child does not end the text's life, because its storage belongs to the tuple.
  g_variant_unref(id);
  g_variant_unref(text);
  g_variant_unref(frame);
}

void ReadAnswerMessage(GVariant* answer, bool& success, int32_t& code, const char*& text) {
  GVariant* flag = Child(answer, 0);
  GVariant* number = Child(answer, 1);
  GVariant* words = Child(answer, 2);
  success = g_variant_get_boolean(flag);
  code = g_variant_get_int32(number);
  text = g_variant_get_string(words, nullptr);
  g_variant_unref(flag);
  g_variant_unref(number);
  g_variant_unref(words);
}

GVariant* ListEntry(GVariant* list, size_t index) {
  if (index >= ListSize(list)) return nullptr;
  GVariant* boxed = g_variant_get_child_value(list, index);
  // The inner value has its own reference, so the box can be released before returning.
  GVariant* entry = g_variant_get_variant(boxed);
  g_variant_unref(boxed);
  return entry;
}

picojson::value EntryToJson(GVariant* entry) {
  if (IsNullEntry(entry)) return picojson::value();
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_BOOLEAN))
    return picojson::value(bool(g_variant_get_boolean(entry)));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_INT32))
    return picojson::value(int64_t(g_variant_get_int32(entry)));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_DOUBLE)) {
    double d = g_variant_get_double(entry);
    // JSON has no NaN or infinity, so these become null.
    return std::isfinite(d) ? picojson::value(d) : picojson::value();
  }
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_STRING))
    return picojson::value(std::string(g_variant_get_string(entry, nullptr)));
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(entry, &n, 1));
    picojson::array out;
    for (gsize i = 0; i < n; ++i) out.emplace_back(int64_t(bytes[i]));
    return picojson::value(out);
  }
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE("a{sv}"))) {
    picojson::object out;
    GVariantIter iter;
    g_variant_iter_init(&iter, entry);
    const char* key = nullptr;
    GVariant* child = nullptr;
    // The key is borrowed from the entry, but each child is a new reference, already unboxed by
    // the "v" format, and must be released.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &child)) {
      out[key] = EntryToJson(child);
      g_variant_unref(child);
    }
    return picojson::value(out);
  }
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE("av"))) {
    picojson::array out;
    for (size_t i = 0, n = ListSize(entry); i < n; ++i) {
      GVariant* child = ListEntry(entry, i);
      out.push_back(EntryToJson(child));
      g_variant_unref(child);
    }
    return picojson::value(out);
  }
  // Types outside the message format, such as a 64-bit integer, end up as null.
  return picojson::value();
}

GVariant* JsonToEntry(const picojson::value& value) {
  if (value.is<bool>()) return g_variant_new_boolean(value.get<bool>());
  // This test must come before the one for double, which picojson also answers with true for
  // integers. Values outside 32 bits go as doubles: 7 stays an int, 3000000000 becomes
  // 3000000000.0, and beyond 2^53 digits can be lost.
  if (value.is<int64_t>()) {
    int64_t n = value.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return g_variant_new_int32(int32_t(n));
    return g_variant_new_double(double(n));
  }
  if (value.is<double>()) return g_variant_new_double(value.get<double>());
  if (value.is<std::string>()) return g_variant_new_string(value.get<std::string>().c_str());
  if (value.is<picojson::array>()) {
    std::vector<GVariant*> entries;
    for (const auto& v : value.get<picojson::array>()) entries.push_back(JsonToEntry(v));
    return MakeList(entries);
  }
  if (value.is<picojson::object>()) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The builder sinks each floating value it is given, so nothing needs releasing here.
    for (const auto& [k, v] : value.get<picojson::object>())
      g_variant_builder_add(&builder, "{sv}", k.c_str(), JsonToEntry(v));
    return g_variant_builder_end(&builder);
  }
  return NullEntry();
}

}  // namespace mirel::cef
