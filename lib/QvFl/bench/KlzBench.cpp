// The klz writers against their practical limit: a bare libxml2 text-writer
// loop that writes the same document (byte for byte, checked) with a
// one-pass base64, buffered in 64 KiB, under the same durability policy
// (temporary file, sync, rename, folder sync). Roads:
//   klz libQvFl.so (disk|memory): the path-form export of a Wi-Fi/LAN
//     logger download, two channels of samples/2 readings;
//   klz main program (disk|memory): the main program's own writer
//     (KlzFile saved whole), two channels of samples/2 readings.
// "disk" writes into TMPDIR (else /tmp), "memory" into /dev/shm.
//
// Usage: QvFlBench [samples] [pairs]
#include <fcntl.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "file/KlzFile.h"
#include "file/RecordFile.h"
#include "lib/QvFl/QvFl.h"
#include "lib/QvFl/tests/Fixtures.h"

using namespace qvfl_test;
using qvbench::Fail;

namespace {

// ---- the bare loop's pieces

const xmlChar* X(const char* s) {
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
    const char* p = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) Fail("cannot write " + temp);
      p += n;
      left -= size_t(n);
    }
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
    qvbench::RawDurableFinish(fd, temp, path);
  }
};

// Standard base64 in lines of 64 characters, each followed by `eol`,
// encoded in one pass into a small buffer that goes out as raw text.
void RawBase64(xmlTextWriterPtr w, const uint8_t* d, size_t n, const std::string& eol) {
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
      eol.copy(buffer + used, eol.size());
      used += eol.size();
      line = 0;
      if (used > 16384) {
        xmlTextWriterWriteRawLen(w, X(buffer), int(used));
        used = 0;
      }
    }
  }
  if (used > 0) xmlTextWriterWriteRawLen(w, X(buffer), int(used));
}

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// ---- libQvFl.so: the path-form export of a Wi-Fi/LAN logger

// An element with text (escaped by the writer); empty: the writer's empty element.
void Element(xmlTextWriterPtr w, const char* name, const std::string& text) {
  xmlTextWriterStartElement(w, X(name));
  if (!text.empty()) xmlTextWriterWriteString(w, X(text.c_str()));
  xmlTextWriterEndElement(w);
}

void Base64Element(xmlTextWriterPtr w, const char* name, const uint8_t* d, size_t n) {
  xmlTextWriterStartElement(w, X(name));
  RawBase64(w, d, n, "&#13;\n");
  xmlTextWriterEndElement(w);
}

// The document the library writes for the fixture, spelled out by hand.
void BareLibraryDocument(const std::string& path, const KL3wfUSB& k) {
  BareFile file(path);
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(BareFile::Write, BareFile::Close, &file, nullptr);
  xmlTextWriterPtr w = xmlNewTextWriter(out);
  xmlTextWriterSetIndent(w, 1);
  xmlTextWriterSetIndentString(w, X("  "));
  xmlTextWriterWriteRaw(w, X("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
  xmlTextWriterStartElement(w, X("file"));
  xmlTextWriterWriteAttribute(w, X("format"), X("recorded_data"));
  xmlTextWriterWriteAttribute(w, X("version"), X("1.22"));
  const std::string name = path.substr(path.rfind('/') + 1);
  xmlTextWriterWriteAttribute(w, X("name"), X(name.c_str()));
  const std::string serial = Hex8(uint32_t(k.id));
  xmlTextWriterStartElement(w, X("base"));
  Element(w, "serial", serial);
  Element(w, "model", "KL-34wf");
  Element(w, "name", k.name);
  xmlTextWriterFullEndElement(w);
  const Samples* data[2] = {&k.ch1, &k.ch2};
  const std::string tags[2] = {k.ch1Name, k.ch2Name};
  for (int c = 0; c < 2; ++c) {
    xmlTextWriterStartElement(w, X("ch"));
    Element(w, "serial", serial);
    Element(w, "model", "KL-34wf");
    xmlTextWriterStartElement(w, X("name"));
    xmlTextWriterWriteAttribute(w, X("tag"), X(tags[c].c_str()));
    xmlTextWriterWriteString(w, X(k.name.c_str()));
    xmlTextWriterEndElement(w);
    Element(w, "num", std::to_string(c + 1));
    Element(w, "time_diff", "540");
    Element(w, "std_bias", "0");
    Element(w, "dst_bias", "60");
    Element(w, "time_zone", "JST");
    Element(w, "type", "13");
    Element(w, "unix_time", std::to_string(k.lastUnixTime - int64_t(data[c]->size() - 1) * 60));
    Element(w, "data_id", "17");
    Element(w, "interval", "60");
    Element(w, "count", std::to_string(data[c]->size()));
    Base64Element(w, "data", reinterpret_cast<const uint8_t*>(data[c]->data()), data[c]->size() * 2);
    Element(w, "upper_limit", "");
    Element(w, "lower_limit", "");
    Element(w, "scale_expr", "");
    Base64Element(w, "record_prop", k.recTbl.data(), k.recTbl.size());
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndDocument(w);
  xmlTextWriterFlush(w);
  xmlFreeTextWriter(w);
  file.Finish();
}

KL3wfUSB LibraryFixture(size_t samples) {
  KL3wfUSB k;
  k.id = int32_t(IdOf(9, 0x0009));
  k.name = "Line1";
  k.ch1Name = "T1";
  k.ch2Name = "T2";
  PutU16(k.recTbl, 0, 60);
  PutU16(k.recTbl, 10, 17);
  k.recTbl[32] = 13;
  k.recTbl[33] = 13;
  for (size_t i = 0; i < samples / 2; ++i) {
    k.ch1.push_back(uint16_t(1000 + i % 500));
    k.ch2.push_back(uint16_t(1200 + i % 300));
  }
  k.lastUnixTime = 1600000000;
  return k;
}

// ---- the main program's own writer

namespace klz = quorvel::file::klz;

klz::KlzFile MainFixture(size_t samples) {
  klz::KlzFile f;
  klz::KlzFileData& d = f.Data();
  d.name = "bench.klz";
  d.author = "bench";
  d.base = {0x1A2B3C4D, "KL-3wb", "Line1"};
  d.group.name = "Group";
  for (int c = 0; c < 2; ++c) {
    klz::KlzChData ch;
    ch.serial = 0x1A2B3C4D;
    ch.model = "KL-3wb";
    ch.tag = std::string(1, 'T') + char('1' + c);
    ch.name = "Line1";
    ch.num = c;
    ch.timeDiff = 540;
    ch.stdBias = 0;
    ch.dstBias = 60;
    ch.timeZone = "JST";
    ch.type = 13;
    ch.unixTime = 1600000000;
    ch.dataId = 17;
    ch.interval = 60;
    ch.count = uint32_t(samples / 2);
    for (size_t i = 0; i < samples / 2; ++i) {
      const uint16_t v = uint16_t(1000 + (i * (c + 3)) % 700);
      ch.data.push_back(uint8_t(v));
      ch.data.push_back(uint8_t(v >> 8));
    }
    ch.upperLimit = std::make_shared<const uint16_t>(1300);
    ch.recordProp.assign(64, uint8_t(c + 1));
    d.channels.push_back(std::move(ch));
  }
  return f;
}

// The main program's layout by hand: no indentation of the writer's own,
// two blanks per level and LF written as raw text, empty elements as a
// start tag and an end tag, base64 with raw CR LF, no line end at the end.
void Line(xmlTextWriterPtr w, const char* indent, const char* name, const std::string& text) {
  xmlTextWriterWriteRaw(w, X(indent));
  xmlTextWriterStartElement(w, X(name));
  if (!text.empty()) xmlTextWriterWriteString(w, X(text.c_str()));
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n"));
}

void Base64Line(xmlTextWriterPtr w, const char* name, const std::vector<uint8_t>& d) {
  xmlTextWriterWriteRaw(w, X("    "));
  xmlTextWriterStartElement(w, X(name));
  RawBase64(w, d.data(), d.size(), "\r\n");
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n"));
}

void BareMainDocument(const std::string& path, const klz::KlzFileData& d) {
  BareFile file(path);
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(BareFile::Write, BareFile::Close, &file, nullptr);
  xmlTextWriterPtr w = xmlNewTextWriter(out);
  xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
  xmlTextWriterStartElement(w, X("file"));
  xmlTextWriterWriteAttribute(w, X("format"), X("recorded_data"));
  xmlTextWriterWriteAttribute(w, X("version"), X("1.26"));
  xmlTextWriterWriteAttribute(w, X("name"), X(d.name.c_str()));
  xmlTextWriterWriteAttribute(w, X("author"), X(d.author.c_str()));
  xmlTextWriterWriteRaw(w, X("\n  "));
  xmlTextWriterStartElement(w, X("base"));
  xmlTextWriterWriteRaw(w, X("\n"));
  Line(w, "    ", "serial", Hex8(d.base.serial));
  Line(w, "    ", "model", d.base.model);
  Line(w, "    ", "name", d.base.name);
  xmlTextWriterWriteRaw(w, X("  "));
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n  "));
  xmlTextWriterStartElement(w, X("group"));
  xmlTextWriterWriteRaw(w, X("\n"));
  Line(w, "    ", "name", d.group.name);
  xmlTextWriterWriteRaw(w, X("  "));
  xmlTextWriterFullEndElement(w);
  xmlTextWriterWriteRaw(w, X("\n"));
  for (const klz::KlzChData& ch : d.channels) {
    xmlTextWriterWriteRaw(w, X("  "));
    xmlTextWriterStartElement(w, X("ch"));
    xmlTextWriterWriteRaw(w, X("\n"));
    Line(w, "    ", "serial", Hex8(ch.serial));
    Line(w, "    ", "model", ch.model);
    xmlTextWriterWriteRaw(w, X("    "));
    xmlTextWriterStartElement(w, X("name"));
    xmlTextWriterWriteAttribute(w, X("tag"), X(ch.tag.c_str()));
    xmlTextWriterWriteString(w, X(ch.name.c_str()));
    xmlTextWriterFullEndElement(w);
    xmlTextWriterWriteRaw(w, X("\n"));
    Line(w, "    ", "num", std::to_string(ch.num + 1));
    Line(w, "    ", "time_diff", std::to_string(ch.timeDiff));
    Line(w, "    ", "std_bias", std::to_string(ch.stdBias));
    Line(w, "    ", "dst_bias", std::to_string(ch.dstBias));
    Line(w, "    ", "time_zone", ch.timeZone);
    Line(w, "    ", "type", std::to_string(ch.type));
    Line(w, "    ", "unix_time", std::to_string(ch.unixTime));
    Line(w, "    ", "data_id", std::to_string(ch.dataId));
    Line(w, "    ", "interval", std::to_string(ch.interval));
    Line(w, "    ", "count", std::to_string(ch.count));
    Base64Line(w, "data", ch.data);
    Line(w, "    ", "upper_limit", ch.upperLimit ? std::to_string(*ch.upperLimit) : std::string());
    Line(w, "    ", "lower_limit", ch.lowerLimit ? std::to_string(*ch.lowerLimit) : std::string());
    Line(w, "    ", "scale_expr", ch.scaleExpr);
    Base64Line(w, "record_prop", ch.recordProp);
    xmlTextWriterWriteRaw(w, X("  "));
    xmlTextWriterFullEndElement(w);
    xmlTextWriterWriteRaw(w, X("\n"));
  }
  xmlTextWriterFullEndElement(w);  // </file>, no line end after it
  xmlTextWriterFlush(w);
  xmlFreeTextWriter(w);
  file.Finish();
}

// Runs one road pair in `folder` and checks that both sides wrote the same bytes.
void Road(const std::string& road, const std::string& folder, int pairs,
          const std::function<void(const std::string&)>& project,
          const std::function<void(const std::string&)>& bare, bool sameName) {
  if (!qvbench::Selected(road)) return;
  const std::string a = folder + "/project.klz", b = folder + (sameName ? "/bare/project.klz" : "/bare.klz");
  std::filesystem::create_directories(folder + "/bare");
  project(a);
  bare(b);
  std::string pa = qvbench::ReadWhole(a), pb = qvbench::ReadWhole(b);
  if (pa.empty() || pa != pb) Fail(road + ": the limit does not write the same document");
  const qvbench::PairResult r = qvbench::RunPairs(
      pairs, 1, [&] { project(a); }, [&] { bare(b); });
  qvbench::PrintRoad(road, r);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t samples = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : qvbench::Pairs(21);

  const KL3wfUSB k = LibraryFixture(samples);
  Time time;
  time.bias = -540;
  time.daylightBias = -60;
  time.name = L"JST";
  klz::KlzFile mainFile = MainFixture(samples);

  struct Place {
    const char* label;
    std::string parent;
  } places[] = {{"disk", qvbench::DiskParent()}, {"memory", qvbench::MemoryParent()}};
  for (const Place& place : places) {
    const std::string folder = qvbench::MakeFolder(place.parent, "qv-klz-bench");
    // The library names the file after the path: the bare loop writes the
    // same name in a folder of its own.
    Road(
        std::string("klz libQvFl.so (") + place.label + ")", folder, pairs,
        [&](const std::string& path) {
          const std::wstring wide(path.begin(), path.end());
          if (QvFlCreateKlzRecordedDataKL3wfUSB(wide.c_str(), &time, &k, L"utf-8") != 0)
            Fail("export failed");
        },
        [&](const std::string& path) { BareLibraryDocument(path, k); }, true);
    Road(
        std::string("klz main program (") + place.label + ")", folder, pairs,
        [&](const std::string& path) { quorvel::file::SaveRecordFile(mainFile, path); },
        [&](const std::string& path) { BareMainDocument(path, mainFile.Data()); }, false);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
