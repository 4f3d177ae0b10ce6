// Throughput of the klz writer: a document of 1,000,000 samples (two channels
// of 500,000) written through the library's path-form export, next to the same
// document written by a bare libxml2 text-writer loop over the same file I/O
// (the practical limit). Prints samples per second for both.
//
// Usage: QvFlBench [samples] [runs] [folder]
#include <fcntl.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/QvFl/QvFl.h"
#include "lib/QvFl/tests/Fixtures.h"

using namespace qvfl_test;
using Clock = std::chrono::steady_clock;

namespace {

std::string Base64Lines(const std::vector<uint8_t>& d) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  for (size_t i = 0; i < d.size(); i += 3) {
    const uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < d.size() ? uint32_t(d[i + 1]) << 8 : 0) |
                       (i + 2 < d.size() ? d[i + 2] : 0);
    enc += a[v >> 18];
    enc += a[(v >> 12) & 63];
    enc += i + 1 < d.size() ? a[(v >> 6) & 63] : '=';
    enc += i + 2 < d.size() ? a[v & 63] : '=';
  }
  std::string out;
  for (size_t i = 0; i < enc.size(); i += 64) out += enc.substr(i, 64) + "\r\n";
  return out;
}

int FdWrite(void* ctx, const char* b, int n) {
  const int fd = *static_cast<int*>(ctx);
  int done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, b + done, size_t(n - done));
    if (w < 0) return -1;
    done += int(w);
  }
  return n;
}
int FdClose(void*) {
  return 0;
}

const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

void Element(xmlTextWriterPtr w, const char* name, const std::string& text) {
  xmlTextWriterStartElement(w, X(name));
  if (!text.empty()) xmlTextWriterWriteString(w, X(text.c_str()));
  xmlTextWriterEndElement(w);
}

// The document the library writes for the fixture, spelled out by hand.
void BareWrite(const std::string& path, const KL3wfUSB& k) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int ctx = fd;
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(FdWrite, FdClose, &ctx, nullptr);
  xmlTextWriterPtr w = xmlNewTextWriter(out);
  xmlTextWriterSetIndent(w, 1);
  xmlTextWriterSetIndentString(w, X("  "));
  xmlTextWriterWriteRaw(w, X("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
  xmlTextWriterStartElement(w, X("file"));
  xmlTextWriterWriteAttribute(w, X("format"), X("recorded_data"));
  xmlTextWriterWriteAttribute(w, X("version"), X("1.22"));
  const std::string name = path.substr(path.rfind('/') + 1);
  xmlTextWriterWriteAttribute(w, X("name"), X(name.c_str()));
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08X", uint32_t(k.id));
  xmlTextWriterStartElement(w, X("base"));
  Element(w, "serial", serial);
  Element(w, "model", "KL-34wf");
  Element(w, "name", k.name);
  xmlTextWriterFullEndElement(w);
  const std::vector<uint8_t> header(k.recTbl.begin(), k.recTbl.end());
  const std::string prop = Base64Lines(header);
  const Samples* data[2] = {&k.ch1, &k.ch2};
  const std::string tags[2] = {k.ch1Name, k.ch2Name};
  for (int c = 0; c < 2; ++c) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data[c]->data());
    const std::vector<uint8_t> raw(bytes, bytes + data[c]->size() * 2);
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
    Element(w, "data", Base64Lines(raw));
    Element(w, "upper_limit", "");
    Element(w, "lower_limit", "");
    Element(w, "scale_expr", "");
    Element(w, "record_prop", prop);
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndDocument(w);
  xmlTextWriterFlush(w);
  xmlFreeTextWriter(w);
  ::fsync(fd);
  ::close(fd);
}

std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double Best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t samples = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string folder = argc > 3 ? argv[3] : "/tmp";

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
  Time time;
  time.name = L"JST";

  const std::string libPath = folder + "/qvfl-bench-lib.klz";
  const std::string barePath = folder + "/qvfl-bench-bare.klz";
  const std::wstring wLibPath(libPath.begin(), libPath.end());
  std::vector<double> lib, bare;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    const int32_t rc = QvFlCreateKlzRecordedDataKL3wfUSB(wLibPath.c_str(), &time, &k, L"utf-8");
    auto t1 = Clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "export failed: %d\n", rc);
      return 1;
    }
    BareWrite(barePath, k);
    auto t2 = Clock::now();
    lib.push_back(std::chrono::duration<double>(t1 - t0).count());
    bare.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  // The bare loop names its file differently; compare with that name fixed.
  std::string a = Slurp(libPath), b = Slurp(barePath);
  const std::string libName = "qvfl-bench-lib.klz", bareName = "qvfl-bench-bare.klz";
  b.replace(b.find(bareName), bareName.size(), libName);
  const size_t total = k.ch1.size() + k.ch2.size();
  std::printf("samples: %zu, document: %zu bytes, same document: %s\n", total, a.size(),
              a == b ? "yes" : "NO");
  std::printf("library export   : %.3f s best of %d, %.0f samples/s\n", Best(lib), runs, total / Best(lib));
  std::printf("bare text writer : %.3f s best of %d, %.0f samples/s\n", Best(bare), runs, total / Best(bare));
  std::remove(libPath.c_str());
  std::remove(barePath.c_str());
  return a == b ? 0 : 2;
}
