// The exports of libQvFl.so: golden documents in UTF-8 and shift_jis, the
// result codes, and what a failed call leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "lib/QvFl/QvFl.h"
#include "lib/QvFl/tests/Samples.h"

namespace fs = std::filesystem;
using namespace qvfl_test;

namespace {

const int kCodePageSet = setenv("QUORVEL_CODEPAGE", "932", 1);

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a command and returns its standard output; *status gets its exit code.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qvfl-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::wstring Wide(const std::string& name) const { return (path_ / name).wstring(); }
    size_t Entries() const {
        return size_t(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
    }

private:
    fs::path path_;
};

// One document per export. A path form writes to `path`; a stream form writes
// into `sink` with the same encoding.
using Writer = std::function<int32_t(const std::wstring& path, const std::wstring& encoding,
                                     MemorySink& sink)>;

struct GoldenCase {
    const char* name;
    bool stream;
    Writer write;
};

OStream StreamFor(MemorySink& sink, const std::wstring& encoding, const std::string& name,
                  const std::wstring& author) {
    OStream s;
    s.sink = &sink;
    s.encoding = encoding;
    s.path = L"/home/user/Documents/" + std::wstring(name.begin(), name.end()) + L".klz";
    s.author = author;
    return s;
}

const std::vector<GoldenCase>& GoldenCases() {
    static const Time time;
    static const std::vector<GoldenCase> cases = {
        {"remote_wkl764", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             Base base;
             base.serial = int32_t(IdOf(43, 0x0B01));
             base.name = L"親機 本館";
             const Remote r = Wkl764Remote();
             return QvFlCreateKlzRecordedData(path.c_str(), &time, &base, &r, enc.c_str());
         }},
        {"remote_lux", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             Base base;
             base.serial = int32_t(IdOf(44, 0x0B02));
             base.name = L"親機";
             const Remote r = LuxRemote();
             return QvFlCreateKlzRecordedData(path.c_str(), &time, &base, &r, enc.c_str());
         }},
        {"remote_co2", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             Base base;
             base.serial = int32_t(IdOf(257, 0x0B03));
             base.name = L"親機";
             const Remote r = Wkl730Co2Remote();
             return QvFlCreateKlzRecordedData(path.c_str(), &time, &base, &r, enc.c_str());
         }},
        {"pair_wkl732", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             Base base;
             base.serial = int32_t(IdOf(43, 0x0B04));
             base.name = L"親機";
             Remote first, second;
             Wkl732Pair(first, second);
             return QvFlCreateKlzRecordedData2RemoteUnits(path.c_str(), &time, &base, &first, &second,
                                                          enc.c_str());
         }},
        {"wkl732usb", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             const WKL732USB u = Wkl732Usb();
             return QvFlCreateKlzRecordedDataWKL732USB(path.c_str(), &time, &u, enc.c_str());
         }},
        {"wkl730usb", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             const WKL730USB u = Wkl730Usb();
             return QvFlCreateKlzRecordedDataWKL730USB(path.c_str(), &time, &u, enc.c_str());
         }},
        {"kl2", true,
         [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
             OStream s = StreamFor(sink, enc, "kl2", L"検査担当");
             const KL2 k = Kl2();
             return QvFlCreateKlzRecordedDataKL2(&s, &time, &k);
         }},
        {"kl366w", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             const KL366W k = Kl366w();
             return QvFlCreateKlzRecordedDataKL366W(path.c_str(), &time, &k, enc.c_str());
         }},
        {"kl3ui", true,
         [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
             OStream s = StreamFor(sink, enc, "kl3ui", L"");
             const KL3Ui k = Kl32Ui();
             return QvFlCreateKlzRecordedDataKL3Ui(&s, &time, &k);
         }},
        {"kl3wfusb_stream", true,
         [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
             OStream s = StreamFor(sink, enc, "kl3wfusb_stream", L"QA");
             const KL3wfUSB k = Kl3wfHeader();
             return QvFlCreateKlzRecordedDataKL3wfUSB(&s, &time, &k);
         }},
        {"kl3wfusb_path", false,
         [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
             const KL3wfUSB k = Kl3wfHeader();
             return QvFlCreateKlzRecordedDataKL3wfUSB(path.c_str(), &time, &k, enc.c_str());
         }},
    };
    return cases;
}

// Writes one golden case and returns the document's bytes.
std::string Produce(const GoldenCase& c, const std::wstring& encoding, const TempDir& dir) {
    MemorySink sink;
    const std::string file = std::string(c.name) + ".klz";
    const int32_t rc = c.write(dir.Wide(file), encoding, sink);
    EXPECT_EQ(rc, 0) << c.name;
    return c.stream ? sink.bytes : ReadFile(dir.path() / file);
}

}  // namespace

// Every export's document, in UTF-8 and in shift_jis, equals its golden file,
// is well-formed for an independent parser, and the shift_jis document turned
// into UTF-8 by that parser is byte for byte its UTF-8 twin.
// QVFL_UPDATE_GOLDEN=1 rewrites the golden files.
TEST(QvFlExportTest, GoldenDocumentsInBothEncodings) {
    ASSERT_EQ(kCodePageSet, 0);
    const bool update = std::getenv("QVFL_UPDATE_GOLDEN") != nullptr;
    TempDir dir;
    for (const GoldenCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        const std::string utf8 = Produce(c, L"UTF-8", dir);
        const std::string sjis = Produce(c, L"shift_jis", dir);
        const fs::path utf8Golden = fs::path("tests/golden") / (std::string(c.name) + ".utf8.klz");
        const fs::path sjisGolden = fs::path("tests/golden") / (std::string(c.name) + ".sjis.klz");
        if (update) {
            WriteFile(utf8Golden, utf8);
            WriteFile(sjisGolden, sjis);
        }
        EXPECT_EQ(utf8, ReadFile(utf8Golden));
        EXPECT_EQ(sjis, ReadFile(sjisGolden));
        EXPECT_NE(utf8, sjis);

        const fs::path u = dir.path() / "check.utf8.klz", s = dir.path() / "check.sjis.klz";
        WriteFile(u, utf8);
        WriteFile(s, sjis);
        int status = 0;
        RunCommand("xmllint --noout " + u.string() + " " + s.string() + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        const std::string converted = RunCommand("xmllint --encode UTF-8 " + s.string(), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(converted, utf8);
    }
}
