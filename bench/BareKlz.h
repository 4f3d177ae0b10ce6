// The bare libxml2 text-writer loop that the klz roads are measured
// against: the document written element by element with a one-pass base64,
// through a 64 KiB buffer, under the durability policy of the file roads
// (temporary file, sync, rename, folder sync). Two layouts: the record-file
// library's (the writer's own indentation, "&#13;" before each base64
// line's LF, empty elements as "<x/>") and the main program's (two blanks a
// level and LF written as text, empty elements as a start and an end tag,
// base64 lines ended by CR LF, no line end after the last tag).
// Header only; benchmarks are programs of their own, not tests.
#pragma once

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstdint>
#include <string>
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

// A temporary file beside the target, written through a 64 KiB buffer.
struct BareFile {
  std::string path, temp;
  int fd = -1;
  std::string buffer;

  explicit BareFile(const std::string& target) : path(target), temp(target + ".bare-tmp") {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Fail("cannot create " + temp);
    buffer.reserve(1 << 16);
  }
  void Drain() {
    RawWriteAll(fd, buffer, temp);
    buffer.clear();
  }
  static int Write(void* context, const char* b, int n) {
    auto* self = static_cast<BareFile*>(context);
    self->buffer.append(b, size_t(n));
    if (self->buffer.size() >= (1 << 16)) self->Drain();
    return n;
  }
  static int Close(void*) { return 0; }
  void Finish() {
    Drain();
    RawDurableFinish(fd, temp, path);
  }
};

// Standard base64 in lines of 64 characters, each followed by `eol`,
// encoded in one pass into a small buffer that goes out as raw text.
inline void RawBase64(xmlTextWriterPtr w, const uint8_t* d, size_t n, const char* eol, size_t eolSize) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char buffer[16384 + 128];
  size_t used = 0, line = 0;
  for (size_t i = 0; i < n; i += 3) {
    const size_t left = n - i;
    const uint32_t v =
        uint32_t(d[i]) << 16 | (left > 1 ? uint32_t(d[i + 1]) << 8 : 0) | (left > 2 ? d[i + 2] : 0);
    buffer[used++] = a[v >> 18];
    buffer[used++] = a[(v >> 12) & 63];
    buffer[used++] = left > 1 ? a[(v >> 6) & 63] : '=';
    buffer[used++] = left > 2 ? a[v & 63] : '=';
    line += 4;
    if (line == 64 || i + 3 >= n) {
      for (size_t k = 0; k < eolSize; ++k) buffer[used++] = eol[k];
      line = 0;
      if (used > 16384) {
        xmlTextWriterWriteRawLen(w, X(buffer), int(used));
        used = 0;
      }
    }
  }
  if (used > 0) xmlTextWriterWriteRawLen(w, X(buffer), int(used));
}

// ---- the record-file library's layout

// An element with text (escaped by the writer), or the writer's empty element.
inline void Element(xmlTextWriterPtr w, const char* name, const std::string& text) {
  xmlTextWriterStartElement(w, X(name));
  if (!text.empty()) xmlTextWriterWriteString(w, X(text.c_str()));
  xmlTextWriterEndElement(w);
}

inline void Base64Element(xmlTextWriterPtr w, const char* name, const uint8_t* d, size_t n) {
  xmlTextWriterStartElement(w, X(name));
  if (n > 0) RawBase64(w, d, n, "&#13;\n", 6);
  xmlTextWriterEndElement(w);
}

// ---- the main program's layout

inline void Line(xmlTextWriterPtr w, const char* name, const std::string& text) {
  xmlTextWriterWriteRaw(w, X("    "));
  xmlTextWriterStartElement(w, X(name));
  if (!text.empty()) xmlTextWriterWriteString(w, X(text.c_str()));
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n"));
}

inline void Base64Line(xmlTextWriterPtr w, const char* name, const uint8_t* d, size_t n) {
  xmlTextWriterWriteRaw(w, X("    "));
  xmlTextWriterStartElement(w, X(name));
  RawBase64(w, d, n, "\r\n", 2);
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n"));
}

// ---- both layouts

// A channel's elements after its name, in the document's order, each written
// in the layout's way: `text(w, name, text)` and `bytes(w, name, data, size)`.
template <typename Text, typename Bytes>
void ChannelBody(xmlTextWriterPtr w, const BareKlzChannel& ch, Text text, Bytes bytes) {
  text(w, "num", ch.num);
  text(w, "time_diff", ch.timeDiff);
  text(w, "std_bias", ch.stdBias);
  text(w, "dst_bias", ch.dstBias);
  text(w, "time_zone", ch.timeZone);
  text(w, "type", ch.type);
  text(w, "unix_time", ch.unixTime);
  text(w, "data_id", ch.dataId);
  text(w, "interval", ch.interval);
  text(w, "count", ch.count);
  bytes(w, "data", ch.data, ch.dataSize);
  text(w, "upper_limit", ch.upperLimit);
  text(w, "lower_limit", ch.lowerLimit);
  text(w, "scale_expr", ch.scaleExpr);
  bytes(w, "record_prop", ch.recordProp, ch.recordPropSize);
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

// The library's layout.
inline void WriteLibraryKlz(const std::string& path, const BareKlzDocument& d) {
  using namespace bareklz;
  BareFile file(path);
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(BareFile::Write, BareFile::Close, &file, nullptr);
  xmlTextWriterPtr w = xmlNewTextWriter(out);
  xmlTextWriterSetIndent(w, 1);
  xmlTextWriterSetIndentString(w, X("  "));
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"" + d.encoding + "\"?>\n";
  xmlTextWriterWriteRaw(w, X(declaration.c_str()));
  xmlTextWriterStartElement(w, X("file"));
  xmlTextWriterWriteAttribute(w, X("format"), X("recorded_data"));
  xmlTextWriterWriteAttribute(w, X("version"), X(d.version.c_str()));
  if (!d.name.empty()) xmlTextWriterWriteAttribute(w, X("name"), X(d.name.c_str()));
  if (d.hasAuthor) xmlTextWriterWriteAttribute(w, X("author"), X(d.author.c_str()));
  xmlTextWriterStartElement(w, X("base"));
  Element(w, "serial", d.baseSerial);
  Element(w, "model", d.baseModel);
  Element(w, "name", d.baseName);
  xmlTextWriterFullEndElement(w);
  if (d.hasGroup) {
    xmlTextWriterStartElement(w, X("group"));
    Element(w, "name", d.groupName);
    xmlTextWriterFullEndElement(w);
  }
  for (const BareKlzChannel& ch : d.channels) {
    xmlTextWriterStartElement(w, X("ch"));
    Element(w, "serial", ch.serial);
    Element(w, "model", ch.model);
    xmlTextWriterStartElement(w, X("name"));
    if (!ch.tag.empty()) xmlTextWriterWriteAttribute(w, X("tag"), X(ch.tag.c_str()));
    if (!ch.name.empty()) xmlTextWriterWriteString(w, X(ch.name.c_str()));
    xmlTextWriterEndElement(w);
    ChannelBody(w, ch, Element, Base64Element);
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndDocument(w);
  xmlTextWriterFlush(w);
  xmlFreeTextWriter(w);
  file.Finish();
}

// The main program's layout.
inline void WriteMainKlz(const std::string& path, const BareKlzDocument& d) {
  using namespace bareklz;
  BareFile file(path);
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(BareFile::Write, BareFile::Close, &file, nullptr);
  xmlTextWriterPtr w = xmlNewTextWriter(out);
  xmlTextWriterStartDocument(w, "1.0", d.encoding.c_str(), nullptr);
  xmlTextWriterStartElement(w, X("file"));
  xmlTextWriterWriteAttribute(w, X("format"), X("recorded_data"));
  xmlTextWriterWriteAttribute(w, X("version"), X(d.version.c_str()));
  if (!d.name.empty()) xmlTextWriterWriteAttribute(w, X("name"), X(d.name.c_str()));
  if (d.hasAuthor) xmlTextWriterWriteAttribute(w, X("author"), X(d.author.c_str()));
  xmlTextWriterWriteRaw(w, X("\n  "));
  xmlTextWriterStartElement(w, X("base"));
  xmlTextWriterWriteRaw(w, X("\n"));
  Line(w, "serial", d.baseSerial);
  Line(w, "model", d.baseModel);
  Line(w, "name", d.baseName);
  xmlTextWriterWriteRaw(w, X("  "));
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n  "));
  xmlTextWriterStartElement(w, X("group"));
  xmlTextWriterWriteRaw(w, X("\n"));
  Line(w, "name", d.groupName);
  xmlTextWriterWriteRaw(w, X("  "));
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n"));
  for (const BareKlzChannel& ch : d.channels) {
    xmlTextWriterWriteRaw(w, X("  "));
    xmlTextWriterStartElement(w, X("ch"));
    xmlTextWriterWriteRaw(w, X("\n"));
    Line(w, "serial", ch.serial);
    Line(w, "model", ch.model);
    xmlTextWriterWriteRaw(w, X("    "));
    xmlTextWriterStartElement(w, X("name"));
    if (!ch.tag.empty()) xmlTextWriterWriteAttribute(w, X("tag"), X(ch.tag.c_str()));
    xmlTextWriterWriteString(w, X(ch.name.c_str()));
    xmlTextWriterFullEndElement(w);
    xmlTextWriterWriteRaw(w, X("\n"));
    ChannelBody(w, ch, Line, Base64Line);
    xmlTextWriterWriteRaw(w, X("  "));
    xmlTextWriterFullEndElement(w);
    xmlTextWriterWriteRaw(w, X("\n"));
  }
  xmlTextWriterFullEndElement(w);  // </file>, no line end after it
  xmlTextWriterFlush(w);
  xmlFreeTextWriter(w);
  file.Finish();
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
  if (libraryLayout)
    WriteLibraryKlz(path, d);
  else
    WriteMainKlz(path, d);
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
