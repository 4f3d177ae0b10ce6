/*
 * Turns channel records into an XML document written piece by piece to a stream. Callers fill the
 * KlzFileData behind KlzFile::Data, and validate and write are separate calls: write does not
 * check the data first. The formatter collects elements in a string, with names and other free
 * text passed through Escape, and hands it to WriteText. Sample and property bytes are encoded
 * straight to the stream instead, so the text before them must be written out first. A stream
 * failure ends the work with a thrown Result, leaving whatever was already written.
 */
#include "file/KlzFile.h"

#include <cstring>

#include "base/Base64.h"
#include "base/TextUtil.h"
#include "platform/CodePage.h"

namespace quorvel::file::klz {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one
// (bad lead or continuation byte, overlong form, surrogate, above U+10FFFF).
// cp receives the code point.
size_t Utf8Sequence(const std::string& s, size_t i, uint32_t& cp) {
  // Plain char may be signed, so bytes from 0x80 up are made unsigned before they are compared or
  // shifted.
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  uint32_t min;
  // C0 and C1 could only begin overlong forms, and lead bytes above F4 only code points past
  // U+10FFFF, so they are left out.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end when the text stops in
  // mid-sequence.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29, which is
    // U+00E9.
    cp = cp << 6 | (b & 0x3F);
  }
  // min catches overlong forms that the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string Piece(const std::string& indent, const std::string& open, const std::string& value,
                  const std::string& close, const std::string& lineEnd) {
  return indent + open + value + close + lineEnd;
}

// The base64 text of bytes (CR LF as raw bytes) straight to the stream in
// one pass, piece by piece; a failing stream ends it as WriteText does.
void WriteBase64(std::ostream& out, const std::vector<uint8_t>& bytes) {
  WriteBase64Lines(bytes.data(), bytes.size(), "\r\n", [&out](const char* piece, size_t n) {
    out.write(piece, static_cast<std::streamsize>(n));
    if (out.fail()) throw Result{Result::kWrite, 3299, ""};
    // A failure leaves by the throw above, so this point means the piece was written.
    return true;
  });
}

// A missing limit gives empty text while a limit of 0 gives "0", so the two stay distinct in the
// document.
std::string LimitText(const std::shared_ptr<const uint16_t>& limit) {
  return limit ? Format("%d", static_cast<int>(*limit)) : std::string();
}

}  // namespace

void WriteText(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out.fail()) throw Result{Result::kWrite, 3299, ""};
}

std::string FormatUnsigned(uint32_t value) {
  return Format("%u", value);
}

bool ToBase64(const uint8_t* data, size_t size, std::string& out) {
  // The result replaces what out held; AppendBase64Lines by its name and use adds to it.
  out.clear();
  AppendBase64Lines(data, size, "\r\n", out);
  return true;
}

std::wstring FileNameOfPath(const std::wstring& path) {
  size_t pos = path.find_last_of(L"/\\");
  // Both separators count on every platform. A path ending in one yields an empty name.
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::string FileNameOfPath(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string DeviceTextToUtf8(const uint8_t* bytes, size_t size, uint32_t codePage) {
  // The scan is bounded by size, so a field filled to its last byte needs no NUL.
  size_t len = 0;
  while (len < size && bytes[len] != 0) ++len;
  std::wstring wide;
  if (!platform::CodePageToWide(std::string_view(reinterpret_cast<const char*>(bytes), len), codePage,
                                wide)) {
    // A failed conversion gives an empty string, which a caller cannot tell from an empty field.
    return {};
  }
  return WStringToUtf8(wide);
}

void SetChTimeZone(KlzChData& ch, int32_t bias, int32_t standardBias, int32_t daylightBias,
                   const std::wstring& standardName) {
  // A zone one hour ahead of UTC has bias -60, giving timeDiff 60. Only the standard name is
  // stored, even for zones with daylight time.
  ch.timeDiff = -bias;
  ch.stdBias = -standardBias;
  ch.dstBias = -daylightBias;
  ch.timeZone = WStringToUtf8(standardName);
}

void SetChTimeZone(KlzChData& ch, const TimeZoneInfo& tz) {
  SetChTimeZone(ch, tz.bias, tz.standardBias, tz.daylightBias, tz.standardName);
}

std::string KlzFormatter123::Indent(int level) {
  // Levels below 1 are caught first, since a negative length would convert to an enormous size.
  // Level 2 gives four blanks.
  return level < 1 ? std::string() : std::string(2 * level, ' ');
}

std::string KlzFormatter123::ToHex8(uint32_t value) {
  // Padded to eight digits, so 0x1A2B becomes 00001A2B.
  return Format("%08X", value);
}

// One pass over the input, so the ampersand of a reference just written is never escaped again.
std::string KlzFormatter123::Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = Utf8Sequence(text, i, cp);
    if (len == 0) {
      out += kReplacement;
      // Steps a single byte, not a whole sequence, so good text right after the damage survives:
      // E2 82 41 gives two replacement characters and then the letter A.
      ++i;
      continue;
    }
    if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) {
      i += len;
      continue;
    }
    switch (cp) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case 0xFFFE:
      case 0xFFFF:
        out += kReplacement;
        break;  // not XML characters
      default:
        // Copies the original bytes, so well-formed text of any script passes unchanged.
        out.append(text, i, len);
        break;
    }
    i += len;
  }
  return out;
}

void KlzFormatter123::WriteBase(std::ostream& out, int level, const KlzBaseData& base) {
  // level is the depth of the element itself; its children sit one level deeper.
  std::string i0 = Indent(level), i1 = Indent(level + 1);
  std::string s;
  s += i0 + "<base>" + lineEnd_;
  s += Piece(i1, "<serial>", ToHex8(base.serial), "</serial>", lineEnd_);
  s += Piece(i1, "<model>", Escape(base.model), "</model>", lineEnd_);
  s += Piece(i1, "<name>", Escape(base.name), "</name>", lineEnd_);
  s += i0 + "</base>" + lineEnd_;
  WriteText(out, s);
}

void KlzFormatter123::WriteGroup(std::ostream& out, int level, const KlzGroupData& group) {
  std::string i0 = Indent(level), i1 = Indent(level + 1);
  std::string s;
  s += i0 + "<group>" + lineEnd_;
  s += Piece(i1, "<name>", Escape(group.name), "</name>", lineEnd_);
  s += i0 + "</group>" + lineEnd_;
  WriteText(out, s);
}

void KlzFormatter123::WriteCh(std::ostream& out, int level, const KlzChData& ch) {
  std::string i0 = Indent(level), i1 = Indent(level + 1);
  std::string s;
  s += i0 + "<ch>" + lineEnd_;
  s += Piece(i1, "<serial>", ToHex8(ch.serial), "</serial>", lineEnd_);
  s += Piece(i1, "<model>", Escape(ch.model), "</model>", lineEnd_);
  std::string nameOpen = "<name";
  // The attribute is left out altogether when there is no tag.
  if (!ch.tag.empty()) nameOpen += " tag=\"" + Escape(ch.tag) + "\"";
  nameOpen += ">";
  s += Piece(i1, nameOpen, Escape(ch.name), "</name>", lineEnd_);
  s += Piece(i1, "<num>", Format("%d", ch.num + 1), "</num>", lineEnd_);
  s += Piece(i1, "<time_diff>", Format("%d", ch.timeDiff), "</time_diff>", lineEnd_);
  s += Piece(i1, "<std_bias>", Format("%d", ch.stdBias), "</std_bias>", lineEnd_);
  s += Piece(i1, "<dst_bias>", Format("%d", ch.dstBias), "</dst_bias>", lineEnd_);
  s += Piece(i1, "<time_zone>", Escape(ch.timeZone), "</time_zone>", lineEnd_);
  s += Piece(i1, "<type>", Format("%d", ch.type), "</type>", lineEnd_);
  s += Piece(i1, "<unix_time>", FormatUnsigned(ch.unixTime), "</unix_time>", lineEnd_);
  s += Piece(i1, "<data_id>", FormatUnsigned(ch.dataId), "</data_id>", lineEnd_);
  s += Piece(i1, "<interval>", FormatUnsigned(ch.interval), "</interval>", lineEnd_);
  // Taken from the count field, not worked out from the size of ch.data.
  s += Piece(i1, "<count>", FormatUnsigned(ch.count), "</count>", lineEnd_);
  // No line end here, because the encoded text begins directly after the opening tag.
  s += i1 + "<data>";
  // The samples go out as they are encoded, between the channel's other
  // pieces, so the document is the same as when written in one piece.
  WriteText(out, s);
  WriteBase64(out, ch.data);
  // Assigned, not appended: the earlier text is already in the stream and would otherwise go out
  // twice.
  s = "</data>" + lineEnd_;
  s += Piece(i1, "<upper_limit>", LimitText(ch.upperLimit), "</upper_limit>", lineEnd_);
  s += Piece(i1, "<lower_limit>", LimitText(ch.lowerLimit), "</lower_limit>", lineEnd_);
  s += Piece(i1, "<scale_expr>", Escape(ch.scaleExpr), "</scale_expr>", lineEnd_);
  s += i1 + "<record_prop>";
  WriteText(out, s);
  WriteBase64(out, ch.recordProp);
  s = "</record_prop>" + lineEnd_;
  s += i0 + "</ch>" + lineEnd_;
  WriteText(out, s);
}

void KlzFormatter123::WriteFile(std::ostream& out, const KlzFileData& data) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + lineEnd_;
  s += "<file format=\"recorded_data\" version=\"1.26\"";
  // Only the file's own name: the user's folders never go into a shared file.
  std::string name = FileNameOfPath(data.name);
  // Tested after the folders are cut off, so a path ending in a separator also gives no attribute.
  if (!name.empty()) s += " name=\"" + Escape(name) + "\"";
  if (!data.author.empty()) s += " author=\"" + Escape(data.author) + "\"";
  s += ">" + lineEnd_;
  WriteText(out, s);
  WriteBase(out, 1, data.base);
  WriteGroup(out, 1, data.group);
  for (const KlzChData& ch : data.channels) WriteCh(out, 1, ch);
  // The document ends at its closing tag, with no final line end.
  WriteText(out, "</file>");
}

// Channels and groups are accepted as they are. ValidateAll still calls both methods, so a derived
// validator can add rules by overriding them.
void KlzValidator123::ValidateCh(const KlzChData&) {}
void KlzValidator123::ValidateGroup(const KlzGroupData&) {}

void KlzValidator123::ValidateBase(const KlzBaseData& base) {
  // Checked before the serial, so a base lacking both reports 3310.
  Ensure(!base.model.empty(), 3310);
  Ensure(base.serial != 0, 3311);
}

void KlzValidator123::ValidateAll(const KlzFileData& data) {
  ValidateBase(data.base);
  ValidateGroup(data.group);
  for (const KlzChData& ch : data.channels) ValidateCh(ch);
}

void KlzFile::write(std::ostream& out) {
  KlzFormatter123("\n").WriteFile(out, data_);
}

// Leaves both the stream and data_ untouched.
void KlzFile::read(std::istream&) {}

void KlzFile::validate() {
  KlzValidator123().ValidateAll(data_);
}

bool KlzFile::hasData() const {
  // The empty test guards front, which is undefined on an empty vector. Only the first channel's
  // count field decides, so samples in later channels do not change the answer; KlxFile::hasData
  // looks at every channel's bytes instead.
  return !data_.channels.empty() && data_.channels.front().count != 0;
}

}  // namespace quorvel::file::klz
