// The bare writer that the klz roads are measured against: the whole
// document written by hand into one buffer of the size it needs, with a
// base64 that encodes whole lines of 48 bytes without a branch (the line
// end written with each line), and stored by one durable write (temporary
// file, the bytes, sync, rename, folder sync), as the records' limit stores
// its file. Two layouts: the record-file library's (its writer's
// indentation, "&#13;" before each base64 line's LF, empty elements as
// "<x/>") and the main program's (two blanks a level, empty elements as a
// start and an end tag, base64 lines ended by CR LF, no line end after the
// last tag). Texts are escaped as the XML writers escape them.
// Header only; benchmarks are programs of their own, not tests.
#pragma once

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Pairs.h"
#include "platform/TimeZone.h"

namespace qvbench {

// The texts of one channel element, in the document's order, and the bytes
// of its two base64 elements.
struct BareKlzChannel {
  std::string serial, model, tag, name, num, timeDiff, stdBias, dstBias, timeZone, type, unixTime, dataId,
      interval, count;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  std::string upperLimit, lowerLimit, scaleExpr;
  const uint8_t* recordProp = nullptr;
  size_t recordPropSize = 0;
};

// The texts of a document: the declaration's encoding as spelled, the file
// element's attributes (author and group only when present), the base
// element and the channels.
struct BareKlzDocument {
  std::string encoding, version, name, author;
  bool hasAuthor = false, hasGroup = false;
  std::string baseSerial, baseModel, baseName, groupName;
  std::vector<BareKlzChannel> channels;
};

namespace bareklz {

inline const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

inline size_t Base64Size(size_t n, size_t eolSize) {
  const size_t chars = (n + 2) / 3 * 4;
  return n == 0 ? 0 : chars + (chars + 63) / 64 * eolSize;
}

// The document's bytes, appended to a buffer made once at a size no
// document of these texts can pass.
class Buffer {
 public:
  explicit Buffer(size_t capacity) : m_bytes(new char[capacity]), m_capacity(capacity) {}
  void Put(std::string_view text) {
    Room(text.size());
    std::memcpy(m_bytes.get() + m_used, text.data(), text.size());
    m_used += text.size();
  }
  // Text escaped as the XML writers escape it: "&", "<", ">", the quote and
  // CR in element text; in an attribute also LF and TAB.
  void Escaped(std::string_view text, bool attribute) {
    for (char c : text) {
      switch (c) {
        case '&':
          Put("&amp;");
          break;
        case '<':
          Put("&lt;");
          break;
        case '>':
          Put("&gt;");
          break;
        case '\r':
          Put("&#13;");
          break;
        case '"':
          Put("&quot;");
          break;
        case '\n':
          attribute ? Put("&#10;") : Put("\n");
          break;
        case '\t':
          attribute ? Put("&#9;") : Put("\t");
          break;
        default:
          Room(1);
          m_bytes[m_used++] = c;
          break;
      }
    }
  }
  // Standard base64 in lines of 64 characters, each followed by `eol`.
  void Base64(const uint8_t* d, size_t n, std::string_view eol) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t size = Base64Size(n, eol.size());
    Room(size);
    char* p = m_bytes.get() + m_used;
    for (const uint8_t* const end = d + n; d < end;) {
      const uint8_t* const lineEnd = d + std::min<size_t>(48, static_cast<size_t>(end - d));
      for (const uint8_t* const whole = d + (lineEnd - d) / 3 * 3; d < whole; d += 3) {
        const uint32_t v = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
        p[0] = a[v >> 18];
        p[1] = a[(v >> 12) & 63];
        p[2] = a[(v >> 6) & 63];
        p[3] = a[v & 63];
        p += 4;
      }
      if (const size_t tail = static_cast<size_t>(lineEnd - d); tail > 0) {  // the last line only
        const uint32_t v = uint32_t(d[0]) << 16 | (tail > 1 ? uint32_t(d[1]) << 8 : 0);
        p[0] = a[v >> 18];
        p[1] = a[(v >> 12) & 63];
        p[2] = tail > 1 ? a[(v >> 6) & 63] : '=';
        p[3] = '=';
        p += 4;
        d = lineEnd;
      }
      std::memcpy(p, eol.data(), eol.size());
      p += eol.size();
    }
    m_used += size;
  }
  std::string_view Bytes() const { return {m_bytes.get(), m_used}; }

 private:
  void Room(size_t n) {
    if (m_capacity - m_used < n) Fail("the bare document outgrew its buffer");
  }
  std::unique_ptr<char[]> m_bytes;  // not zeroed: every byte used is written
  size_t m_capacity;
  size_t m_used = 0;
};

// A size no document of `d` passes: every text escaped at its longest, the
// markup of every element, and the base64 of every block.
inline size_t DocumentRoom(const BareKlzDocument& d) {
  size_t texts = d.encoding.size() + d.version.size() + d.name.size() + d.author.size() +
                 d.baseSerial.size() + d.baseModel.size() + d.baseName.size() + d.groupName.size();
  size_t blocks = 0;
  for (const BareKlzChannel& ch : d.channels) {
    for (const std::string* t : {&ch.serial, &ch.model, &ch.tag, &ch.name, &ch.num, &ch.timeDiff, &ch.stdBias,
                                 &ch.dstBias, &ch.timeZone, &ch.type, &ch.unixTime, &ch.dataId, &ch.interval,
                                 &ch.count, &ch.upperLimit, &ch.lowerLimit, &ch.scaleExpr})
      texts += t->size();
    blocks += Base64Size(ch.dataSize, 6) + Base64Size(ch.recordPropSize, 6);
  }
  return 6 * texts + blocks + 512 * (d.channels.size() + 1);
}

// An element's text, escaped.
inline void Text(Buffer& b, const std::string& text) {
  b.Escaped(text, false);
}

// An element at the indentation of a channel's elements, its content written
// by `content()`; an empty one as "<x/>" when `shortEmpty`, else as a start
// and an end tag.
template <typename Content>
void Tagged(Buffer& b, const char* name, bool empty, bool shortEmpty, Content content) {
  b.Put("    <");
  b.Put(name);
  if (empty && shortEmpty) {
    b.Put("/>\n");
    return;
  }
  b.Put(">");
  content();
  b.Put("</");
  b.Put(name);
  b.Put(">\n");
}

// ---- both layouts

// An attribute, escaped.
inline void Attribute(Buffer& b, const char* name, const std::string& value) {
  b.Put(" ");
  b.Put(name);
  b.Put("=\"");
  b.Escaped(value, true);
  b.Put("\"");
}

// The file element's start tag.
inline void FileStart(Buffer& b, const BareKlzDocument& d) {
  b.Put("<file");
  Attribute(b, "format", "recorded_data");
  Attribute(b, "version", d.version);
  if (!d.name.empty()) Attribute(b, "name", d.name);
  if (d.hasAuthor) Attribute(b, "author", d.author);
  b.Put(">\n");
}

// A channel's name element: its tag as an attribute.
inline void NameStart(Buffer& b, const BareKlzChannel& ch) {
  b.Put("    <name");
  if (!ch.tag.empty()) Attribute(b, "tag", ch.tag);
}

// A channel's elements after its name, in the document's order:
// `text(name, text)` and `bytes(name, data, size)`.
template <typename Text, typename Bytes>
void ChannelBody(const BareKlzChannel& ch, Text text, Bytes bytes) {
  text("num", ch.num);
  text("time_diff", ch.timeDiff);
  text("std_bias", ch.stdBias);
  text("dst_bias", ch.dstBias);
  text("time_zone", ch.timeZone);
  text("type", ch.type);
  text("unix_time", ch.unixTime);
  text("data_id", ch.dataId);
  text("interval", ch.interval);
  text("count", ch.count);
  bytes("data", ch.data, ch.dataSize);
  text("upper_limit", ch.upperLimit);
  text("lower_limit", ch.lowerLimit);
  text("scale_expr", ch.scaleExpr);
  bytes("record_prop", ch.recordProp, ch.recordPropSize);
}

// ---- reading a document's texts

inline std::string Attribute(xmlNodePtr node, const char* name, bool* present = nullptr) {
  xmlChar* v = xmlGetProp(node, X(name));
  if (present) *present = v != nullptr;
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return text;
}

inline std::string Text(xmlNodePtr node) {
  xmlChar* v = xmlNodeGetContent(node);
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return text;
}

inline xmlNodePtr Child(xmlNodePtr node, const char* name) {
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(name))) return c;
  return nullptr;
}

}  // namespace bareklz

// The document in the library's layout (`library`) or the main program's:
// the library's writes an empty element as "<x/>", a group only when there
// is one and a line end after the last tag; the main program's base64 lines
// end in CR LF where the library's write "&#13;" before the LF.
inline void WriteKlz(const std::string& path, const BareKlzDocument& d, bool library) {
  using namespace bareklz;
  Buffer b(DocumentRoom(d));
  auto text = [&](const char* name, const std::string& t) {
    Tagged(b, name, t.empty(), library, [&] { Text(b, t); });
  };
  const std::string_view lineEnd = library ? "&#13;\n" : "\r\n";
  auto bytes = [&](const char* name, const uint8_t* data, size_t size) {
    Tagged(b, name, size == 0, library, [&] { b.Base64(data, size, lineEnd); });
  };
  b.Put("<?xml version=\"1.0\" encoding=\"");
  b.Put(d.encoding);
  b.Put("\"?>\n");
  FileStart(b, d);
  b.Put("  <base>\n");
  text("serial", d.baseSerial);
  text("model", d.baseModel);
  text("name", d.baseName);
  b.Put("  </base>\n");
  if (d.hasGroup || !library) {
    b.Put("  <group>\n");
    text("name", d.groupName);
    b.Put("  </group>\n");
  }
  for (const BareKlzChannel& ch : d.channels) {
    b.Put("  <ch>\n");
    text("serial", ch.serial);
    text("model", ch.model);
    NameStart(b, ch);
    if (ch.name.empty() && library) {
      b.Put("/>\n");
    } else {
      b.Put(">");
      Text(b, ch.name);
      b.Put("</name>\n");
    }
    ChannelBody(ch, text, bytes);
    b.Put("  </ch>\n");
  }
  b.Put(library ? "</file>\n" : "</file>");
  RawDurableWrite(path, b.Bytes());
}

// The document of a download road's limit, written in the road's layout
// (the library's, else the main program's) from what its bare exchange
// kept: each channel's readings taken out of `records`, records of one
// 16-bit reading per channel (used in place when there is one channel), the
// records' header as each channel's record properties, and the time zone,
// read afresh as the road reads it, in the fields the layout takes it in.
// `d` holds the road's other texts (ReadKlzTexts).
inline void WriteDownloadKlz(const std::string& path, BareKlzDocument& d, const std::vector<uint8_t>& records,
                             const std::vector<uint8_t>& header, bool libraryLayout) {
  quorvel::platform::TimeZoneInformation zone;
  if (quorvel::platform::GetTimeZoneInformation(zone) == quorvel::platform::TimeZoneState::Invalid)
    Fail("the time zone cannot be read");
  const size_t channels = d.channels.size();
  const size_t count = channels ? records.size() / (2 * channels) : 0;
  std::vector<std::vector<uint8_t>> split(channels > 1 ? channels : 0);
  for (size_t k = 0; k < channels; ++k) {
    BareKlzChannel& ch = d.channels[k];
    if (channels == 1) {
      ch.data = records.data();
    } else {
      std::vector<uint8_t>& bytes = split[k];
      bytes.resize(2 * count);
      const uint8_t* from = records.data() + 2 * k;
      for (size_t i = 0; i < count; ++i, from += 2 * channels) {
        bytes[2 * i] = from[0];
        bytes[2 * i + 1] = from[1];
      }
      ch.data = bytes.data();
    }
    ch.dataSize = 2 * count;
    ch.count = std::to_string(count);
    ch.recordProp = header.data();
    ch.recordPropSize = header.size();
    ch.timeDiff = std::to_string(-zone.bias);
    ch.dstBias = std::to_string(-zone.daylightBias);
    if (libraryLayout) {
      ch.stdBias = std::to_string(-zone.standardBias);
      ch.timeZone.assign(zone.standardName.begin(), zone.standardName.end());
    }
  }
  WriteKlz(path, d, libraryLayout);
}

// The texts of a document a road wrote (its bytes fields stay empty), so
// that a limit writes the same document from its own download. Read once,
// before the timed pairs.
inline BareKlzDocument ReadKlzTexts(const std::string& document) {
  using namespace bareklz;
  BareKlzDocument d;
  const size_t encodingAt = document.find("encoding=\"");
  if (encodingAt != std::string::npos) {
    const size_t from = encodingAt + 10;
    d.encoding = document.substr(from, document.find('"', from) - from);
  }
  xmlDocPtr doc = xmlReadMemory(document.data(), int(document.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) Fail("the road's document does not parse");
  xmlNodePtr file = xmlDocGetRootElement(doc);
  d.version = Attribute(file, "version");
  d.name = Attribute(file, "name");
  d.author = Attribute(file, "author", &d.hasAuthor);
  xmlNodePtr base = Child(file, "base");
  d.baseSerial = Text(Child(base, "serial"));
  d.baseModel = Text(Child(base, "model"));
  d.baseName = Text(Child(base, "name"));
  if (xmlNodePtr group = Child(file, "group")) {
    d.hasGroup = true;
    d.groupName = Text(Child(group, "name"));
  }
  for (xmlNodePtr c = file->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, X("ch"))) continue;
    BareKlzChannel ch;
    ch.serial = Text(Child(c, "serial"));
    ch.model = Text(Child(c, "model"));
    ch.tag = Attribute(Child(c, "name"), "tag");
    ch.name = Text(Child(c, "name"));
    ch.num = Text(Child(c, "num"));
    ch.timeDiff = Text(Child(c, "time_diff"));
    ch.stdBias = Text(Child(c, "std_bias"));
    ch.dstBias = Text(Child(c, "dst_bias"));
    ch.timeZone = Text(Child(c, "time_zone"));
    ch.type = Text(Child(c, "type"));
    ch.unixTime = Text(Child(c, "unix_time"));
    ch.dataId = Text(Child(c, "data_id"));
    ch.interval = Text(Child(c, "interval"));
    ch.count = Text(Child(c, "count"));
    ch.upperLimit = Text(Child(c, "upper_limit"));
    ch.lowerLimit = Text(Child(c, "lower_limit"));
    ch.scaleExpr = Text(Child(c, "scale_expr"));
    d.channels.push_back(std::move(ch));
  }
  xmlFreeDoc(doc);
  return d;
}

}  // namespace qvbench
