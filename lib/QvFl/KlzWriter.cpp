#include "lib/QvFl/KlzWriter.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <mutex>

#include "base/Base64.h"

#include "lib/QvFl/ModelName.h"
#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/QvFlRecordSet.h"
#include "lib/QvFl/Text.h"
#include "lib/QvFl/XmlEncoding.h"

namespace qvfl {
namespace {

const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

int SinkWrite(void* context, const char* buffer, int len) {
  auto* sink = static_cast<ByteSink*>(context);
  if (len <= 0) return 0;
  return sink->Write(buffer, static_cast<size_t>(len)) ? len : -1;
}

int SinkClose(void*) {
  return 0;
}

bool ScaleExprIsUtf8(int modelType) {
  return modelType == 64 || modelType == 65 || modelType == 66 || modelType == 258 || modelType == 259;
}

// The XML library builds its shared tables (encoding handlers, thread
// state) on first use without a lock, and exports may run on several threads
// at once: the set-up runs once, before the first writer is made.
void InitXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

KlzWriter::KlzWriter(ByteSink& sink, const std::wstring& encodingName) : sink_(&sink) {
  InitXmlLibrary();
  const std::string name = ToXmlUtf8(encodingName);
  XmlEncoder enc = FindXmlEncoder(name);
  if (!enc.ok) RaiseStep(3);
  plain_ = enc.handler == nullptr;
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(SinkWrite, SinkClose, &sink, enc.handler);
  if (!out) {
    if (enc.handler) xmlCharEncCloseFunc(enc.handler);
    RaiseStep(3);
  }
  writer_ = xmlNewTextWriter(out);  // takes the output buffer
  if (!writer_) {
    xmlOutputBufferClose(out);
    RaiseStep(1);
  }
  // Steps 5 and 6 (a code-page service object for the writer) have nothing
  // to do here: the output buffer converts on its own.
  try {
    Check(xmlTextWriterSetIndent(writer_, 1), 7);
    Check(xmlTextWriterSetIndentString(writer_, X("  ")), 7);
    // The declaration names the encoding exactly as the caller spelled it.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n";
    Check(xmlTextWriterWriteRaw(writer_, X(decl.c_str())), 8);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    throw;
  }
}

KlzWriter::~KlzWriter() {
  if (writer_) xmlFreeTextWriter(writer_);
}

void KlzWriter::Check(int rc, int step) {
  if (rc < 0) RaiseStep(step);
}

// An attribute escaped as the XML serializer does; characters beyond ASCII
// stay characters (the encoder converts them) rather than references.
void KlzWriter::Attribute(const char* name, const std::string& utf8, int step) {
  Check(xmlTextWriterStartAttribute(writer_, X(name)), step);
  if (!utf8.empty()) Check(xmlTextWriterWriteRaw(writer_, X(EscapeXmlAttribute(utf8).c_str())), step);
  Check(xmlTextWriterEndAttribute(writer_), step);
}

// An element with text, or an empty element when the text is empty.
void KlzWriter::Element(const char* name, const std::string& utf8, int step) {
  Check(xmlTextWriterStartElement(writer_, X(name)), step);
  if (!utf8.empty()) Check(xmlTextWriterWriteRaw(writer_, X(EscapeXmlText(utf8).c_str())), step);
  Check(xmlTextWriterEndElement(writer_), step);
}

// The text of a base64 element is the standard line form with each CR LF
// written as the serializer writes a CR in text ("&#13;" and the LF), encoded
// in one pass and handed on piece by piece: a large sample block never
// exists a second time as text. Plain output takes the pieces straight to
// the sink once the start tag is ended and what the writer holds has gone
// before them (the writer's own buffer would cut them up and copy them);
// through an encoder they go by the writer.
void KlzWriter::Base64Element(const char* name, const std::vector<uint8_t>& bytes, int step) {
  Check(xmlTextWriterStartElement(writer_, X(name)), step);
  if (!bytes.empty()) {
    bool written;
    if (plain_) {
      Check(xmlTextWriterWriteRawLen(writer_, X(""), 0), step);  // ends the start tag
      Check(xmlTextWriterFlush(writer_), step);
      written =
          quorvel::WriteBase64Lines(bytes.data(), bytes.size(), "&#13;\n",
                                    [this](const char* piece, size_t n) { return sink_->Write(piece, n); });
    } else {
      written = quorvel::WriteBase64Lines(bytes.data(), bytes.size(), "&#13;\n",
                                          [this](const char* piece, size_t n) {
                                            return xmlTextWriterWriteRawLen(writer_, X(piece), int(n)) >= 0;
                                          });
    }
    if (!written) RaiseStep(step);
  }
  Check(xmlTextWriterEndElement(writer_), step);
}

void KlzWriter::StartFile(const char* version, const std::wstring& path) {
  Check(xmlTextWriterStartElement(writer_, X("file")), 20);
  Attribute("format", "recorded_data", 21);
  Attribute("version", version, 22);
  const std::wstring fileName = KlzFileName(path);
  if (!fileName.empty()) Attribute("name", ToXmlUtf8(fileName), 23);
}

void KlzWriter::WriteFileElement(const char* version, const std::wstring& path) {
  StartFile(version, path);
}

void KlzWriter::WriteFileElementWithAuthor(const std::wstring& path, const std::wstring& author) {
  StartFile("1.23", path);
  if (!author.empty()) Attribute("author", ToXmlUtf8(author), 24);
}

void KlzWriter::WriteBaseElement(uint32_t serial, const std::wstring& name) {
  Check(xmlTextWriterStartElement(writer_, X("base")), 40);
  Element("serial", FormatHex8(serial), 41);
  Element("model", ToXmlUtf8(LookupModelName(serial, 0)), 42);
  Element("name", ToXmlUtf8(name), 43);
  Check(xmlTextWriterFullEndElement(writer_), 44);
}

void KlzWriter::WriteGroupElement(const std::wstring& groupName) {
  Check(xmlTextWriterStartElement(writer_, X("group")), 100);
  Element("name", ToXmlUtf8(groupName), 101);
  Check(xmlTextWriterFullEndElement(writer_), 102);
}

int KlzWriter::WriteRemoteChElements(const QvFlRecordSet& set) {
  return WriteCh(set, true);
}
int KlzWriter::WriteChElements(const QvFlRecordSet& set) {
  return WriteCh(set, false);
}

int KlzWriter::WriteCh(const QvFlRecordSet& set, bool remote) {
  const bool lux = remote && IsLuxRemoteUnit(set.prm);
  const int modelType = ModelTypeFromId(set.id);
  // Values of the unit, the same in every channel element.
  const std::string serial = FormatHex8(set.id);
  const std::string model = ToXmlUtf8(ChannelModelName(set.id, set.prm));
  const std::string unitName = ToXmlUtf8(set.name);
  const std::string timeDiff = FormatInt(-int64_t(set.time.bias));
  const std::string stdBias = FormatInt(-int64_t(set.time.standardBias));
  const std::string dstBias = FormatInt(-int64_t(set.time.daylightBias));
  const std::string timeZone = ToXmlUtf8(set.time.standardName);
  const std::string interval = FormatInt(set.interval);

  for (size_t i = 0; i < set.channels.size(); ++i) {
    const QvFlChRecord& rec = set.channels[i];
    if (rec.data.empty()) continue;
    const int type = lux ? 154 : rec.type;

    Check(xmlTextWriterStartElement(writer_, X("ch")), 50);
    Element("serial", serial, 51);
    Element("model", model, 52);
    if (remote) {
      Element("name", unitName, 53);
    } else {
      Check(xmlTextWriterStartElement(writer_, X("name")), 70);
      if (!rec.tag.empty()) Attribute("tag", ToXmlUtf8(AnsiToWide(rec.tag)), 71);
      if (!unitName.empty()) Check(xmlTextWriterWriteRaw(writer_, X(EscapeXmlText(unitName).c_str())), 72);
      Check(xmlTextWriterEndElement(writer_), 73);
    }
    Element("num", FormatU64(i + 1), 54);
    Element("time_diff", timeDiff, 55);
    Element("std_bias", stdBias, 56);
    Element("dst_bias", dstBias, 57);
    Element("time_zone", timeZone, 58);
    Element("type", FormatInt(type), 59);
    Element("unix_time", FormatU64(static_cast<uint64_t>(rec.unixTime)), 60);
    const bool cumulative = type == 329 || type == 341;
    Element("data_id", cumulative ? std::string() : FormatInt(rec.dataId), 61);
    Element("interval", (cumulative || type == 333 || type == 334) ? std::string() : interval, 62);
    Element("count", FormatInt(rec.count), 63);
    Base64Element("data", rec.data, 64);
    Element("upper_limit", rec.upperLimitEnabled ? FormatInt(rec.upperLimit) : std::string(), 65);
    Element("lower_limit", rec.lowerLimitEnabled ? FormatInt(rec.lowerLimit) : std::string(), 66);
    std::wstring scale;
    if (!rec.scaleExpr.empty())
      scale = ScaleExprIsUtf8(modelType) ? Utf8ToWide(rec.scaleExpr) : AnsiToWide(rec.scaleExpr);
    Element("scale_expr", ToXmlUtf8(scale), 67);
    Base64Element("record_prop", rec.recordProp, 68);
    Check(xmlTextWriterEndElement(writer_), 69);
  }
  return static_cast<int>(set.channels.size());
}

void KlzWriter::Finish() {
  Check(xmlTextWriterEndDocument(writer_), 30);
  Check(xmlTextWriterFlush(writer_), 31);
}

}  // namespace qvfl
