// Encoding names accepted by the klz writer.
#pragma once

#include <string>

#include <libxml/encoding.h>

namespace qvfl {

struct XmlEncoder {
  bool ok = false;
  // Null for UTF-8 (the writer's own form); else a handler the output
  // buffer takes over and closes.
  xmlCharEncodingHandlerPtr handler = nullptr;
};

// The iconv name of a caller's encoding name from the one table of names this
// library knows ("utf-8" and shift_jis with its aliases; code page 932 is
// always CP932), or null when the name is not in the table.
const char* TableIconvName(const std::string& name);

// The encoder for a caller's encoding name: the table first, then the XML
// library's own names. Names with characters outside the XML EncName set are
// refused, since the name is copied into the declaration.
XmlEncoder FindXmlEncoder(const std::string& name);

}  // namespace qvfl
