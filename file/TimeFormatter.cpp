/*
 * Turns seconds since 1970 into text by expanding a strftime-like pattern by hand, with fixed
 * English and Japanese word tables instead of the process locale. FormatSeconds splits a
 * fractional time into whole seconds and milliseconds and hands both to Format, which checks the
 * range, converts to UTC fields, picks the language and calls Expand. A time or text that cannot
 * be formatted comes back as an empty string.
 */
#include "file/TimeFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvel::file {

namespace {

// The latest second the calendar conversion accepts: 3000-12-31 23:59:59 UTC.
constexpr int64_t kLastCalendarSecond = 32535215999;
constexpr size_t kMaxChars = 63;  // a 64-character buffer with its NUL

// Indexed by tm_wday, where 0 is Sunday; the other day tables keep the same order.
const wchar_t* const kEnDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
const wchar_t* const kEnDaysFull[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                      L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kEnMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                    L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
const wchar_t* const kEnMonthsFull[] = {L"January",   L"February", L"March",    L"April",
                                        L"May",       L"June",     L"July",     L"August",
                                        L"September", L"October",  L"November", L"December"};
const wchar_t* const kJaDays[] = {L"日", L"月", L"火", L"水", L"木", L"金", L"土"};

// Pads with zeros to at least width digits: 7 at width 2 gives "07", while a longer number keeps
// all its digits.
std::wstring Num(int v, int width) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"%0*d", width, v);
  return buf;
}

// Formats the pattern; locale-dependent conversions follow the style, the
// others are the same in both. Unknown conversions are copied as written.
std::wstring Expand(const std::wstring& pattern, const std::tm& tm, bool english) {
  std::wstring out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    wchar_t c = pattern[i];
    // A lone percent sign at the end has no conversion letter after it, so it is copied like
    // ordinary text.
    if (c != L'%' || i + 1 >= pattern.size()) {
      out += c;
      continue;
    }
    wchar_t k = pattern[++i];
    // Hours 0 and 12 both read as 12 on a 12-hour clock, and 13 reads as 1.
    int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    switch (k) {
      case L'Y':
        out += Num(tm.tm_year + 1900, 4);
        break;
      case L'y':
        out += Num((tm.tm_year + 1900) % 100, 2);
        break;
      case L'm':
        out += Num(tm.tm_mon + 1, 2);
        break;
      case L'd':
        out += Num(tm.tm_mday, 2);
        break;
      case L'H':
        out += Num(tm.tm_hour, 2);
        break;
      case L'I':
        out += Num(hour12, 2);
        break;
      case L'M':
        out += Num(tm.tm_min, 2);
        break;
      case L'S':
        out += Num(tm.tm_sec, 2);
        break;
      case L'j':
        out += Num(tm.tm_yday + 1, 3);
        break;
      case L'w':
        out += Num(tm.tm_wday, 1);
        break;
      case L'%':
        out += L'%';
        break;
      case L'a':
        out += english ? kEnDays[tm.tm_wday] : kJaDays[tm.tm_wday];
        break;
      case L'A':
        out += english ? std::wstring(kEnDaysFull[tm.tm_wday]) : std::wstring(kJaDays[tm.tm_wday]) + L"曜日";
        break;
      case L'b':
        out += kEnMonths[tm.tm_mon];
        break;  // only in the English style
      case L'B':
        // The Japanese month is a plain number without padding: tm_mon 0 gives "1月".
        out += english ? std::wstring(kEnMonthsFull[tm.tm_mon]) : std::to_wstring(tm.tm_mon + 1) + L"月";
        break;
      case L'p':
        out += english ? (tm.tm_hour < 12 ? L"AM" : L"PM") : (tm.tm_hour < 12 ? L"午前" : L"午後");
        break;
      case L'x':
        // The composite conversions expand fixed patterns that hold no composite themselves, so
        // the recursion ends after one level.
        out += english ? Expand(L"%m/%d/%y", tm, true) : Expand(L"%Y/%m/%d", tm, false);
        break;
      case L'X':
        out += Expand(L"%H:%M:%S", tm, english);
        break;
      case L'c':
        out += english ? Expand(L"%m/%d/%y %H:%M:%S", tm, true) : Expand(L"%Y/%m/%d %H:%M:%S", tm, false);
        break;
      default:
        out += L'%';
        out += k;
        break;
    }
  }
  return out;
}

}  // namespace

std::wstring TimeFormatter::Format(int64_t s, int ms) const {
  if (s < 0 || s > kLastCalendarSecond) return {};
  std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  bool english = pattern_.find(L"%b") != std::wstring::npos;
  std::wstring text = Expand(pattern_, tm, english);
  // The length is checked before the milliseconds are added, so a 63-character text may still grow
  // by ".123".
  if (text.size() > kMaxChars) return {};
  if (withMillis_) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L".%03d", ms);
    text += buf;
  }
  return text;
}

std::wstring TimeFormatter::FormatSeconds(double t) const {
  double whole = std::trunc(t);
  int ms = 0;
  // Written so that NaN fails too, and placed ahead of the cast to int64_t, which is undefined for
  // a double out of range.
  if (!(whole >= -1e18 && whole <= 1e18)) return {};
  // The 0.01 makes up for binary fractions just below a whole millisecond: 1.001 gives about
  // 0.9999999999999 here, which would truncate to 0 but becomes 1.
  if (withMillis_) ms = static_cast<int>((t - whole) * 1000 + 0.01);
  if (ms < 0) ms = 0;  // a time just before 1970 reads as the second itself
  return Format(static_cast<int64_t>(whole), ms);
}

}  // namespace quorvel::file
