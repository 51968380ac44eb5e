/*
 * Converts a local date-time between four forms: unix seconds, civil fields, whole seconds since
 * 1899-12-30, and the double of days that callers hold. Conversions that need exact seconds go
 * through the whole-second count, and the double is made from it last. The local time zone enters
 * only through localtime_r and mktime; the calendar arithmetic knows nothing of it. Text is read
 * first by a fixed-place reader, then by a tolerant one, and both apply the same range checks.
 */
#include "platform/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tess {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian civil date (H. Hinnant's algorithm).
// No time zone enters here: a local date-time is its civil fields.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day is the last day of its year. 2000-02-29 becomes
  // year 1999, day-of-year 365, and day 146096, the last of its 400-year era.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, which keeps yoe within
  // 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The inverse of DaysFromCivil, through the same March-based year and 400-year eras of 146097
// days.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era: for 146096 it gives 145999 / 365 = 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the civil year is one higher.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// 1899-12-30, day 0 of the date-time scale, counted from 1970-01-01.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

// Checks no ranges; the parsers validate their fields before calling. 1899-12-31 00:00:00 gives
// 86400, which is 1.0 as a DateTime.
int64_t SerialFromCivil(int64_t y, unsigned mo, unsigned d, int h, int mi, int s) {
  return (DaysFromCivil(y, mo, d) - kEpochDays) * kSecondsPerDay + h * 3600 + mi * 60 + s;
}

// Rounds down where plain division rounds toward zero. For -1 second it gives day -1, leaving
// 86399 seconds: 1899-12-29 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; ValidDate tests the month first.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads between minDigits and maxDigits decimal digits at text[pos].
bool ReadNumber(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits,
                int& value) {
  // pos moves even when the read fails, so a caller must give up on false; value is set only on
  // success.
  size_t start = pos;
  int v = 0;
  while (pos < text.size() && pos - start < maxDigits && IsDigit(text[pos])) {
    v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  size_t n = pos - start;
  if (n < minDigits) return false;
  // A longer run of digits than allowed is not this field.
  if (pos < text.size() && IsDigit(text[pos])) return false;
  value = v;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

DateTime DateFromSerialSeconds(int64_t serialSeconds) {
  return static_cast<double>(serialSeconds) / static_cast<double>(kSecondsPerDay);
}

// Rounding, not truncating, recovers the second: most fractions of 1/86400 have no exact double
// and may lie just below the true value.
int64_t SerialSeconds(DateTime d) { return std::llround(d * static_cast<double>(kSecondsPerDay)); }

DateTime DateFromUnix(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  // A time that cannot be converted gives 0, the same value as 1899-12-30 00:00.
  if (!localtime_r(&t, &tm)) return 0;
  return DateFromSerialSeconds(SerialFromCivil(static_cast<int64_t>(tm.tm_year) + 1900,
                                               static_cast<unsigned>(tm.tm_mon + 1),
                                               static_cast<unsigned>(tm.tm_mday), tm.tm_hour,
                                               tm.tm_min, tm.tm_sec));
}

int64_t UnixFromDate(DateTime d) {
  int64_t s = SerialSeconds(d);
  // Rounded down so that secs stays within 0..86399 before 1899-12-30 too; FormatDateTime splits
  // the same way.
  int64_t days = FloorDiv(s, kSecondsPerDay);
  int64_t secs = s - days * kSecondsPerDay;
  Civil c = CivilFromDays(days + kEpochDays);
  struct tm tm {};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = static_cast<int>(c.month) - 1;
  tm.tm_mday = static_cast<int>(c.day);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  tm.tm_isdst = -1;  // let the zone decide, as for any local time the user sees
  return static_cast<int64_t>(mktime(&tm));
}

DateTime Now() { return DateFromUnix(static_cast<int64_t>(time(nullptr))); }

namespace {

class MachineClock : public Clock {
 public:
  // The qualifier is needed: a plain Now() would name this member and call itself without end.
  DateTime Now() const noexcept override { return tess::Now(); }
};

}  // namespace

const Clock& SystemClock() noexcept {
  static const MachineClock clock;
  return clock;
}

DateTime AddSeconds(DateTime d, int64_t seconds) {
  return DateFromSerialSeconds(SerialSeconds(d) + seconds);
}

std::string FormatDateTime(DateTime d) {
  int64_t s = SerialSeconds(d);
  int64_t days = FloorDiv(s, kSecondsPerDay);
  int64_t secs = s - days * kSecondsPerDay;
  Civil c = CivilFromDays(days + kEpochDays);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u %02d:%02d:%02d",
                static_cast<long long>(c.year), c.month, c.day,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

namespace {

// The ranges both readers accept.
bool ValidDate(int year, int month, int day) {
  return year >= 100 && month >= 1 && month <= 12 && day >= 1 &&
         static_cast<unsigned>(day) <= DaysInMonth(year, static_cast<unsigned>(month));
}
// No lower bounds are needed, since both readers take digits only and never yield a negative.
bool ValidTime(int hour, int minute, int second) {
  return hour <= 23 && minute <= 59 && second <= 59;
}

// The stamp as the run writes it, "yyyy/MM/dd HH:mm:ss" with nothing around it: read at
// fixed places. False when text has another shape (the general reader takes it then).
bool ParseFixedWidth(std::string_view text, bool& valid, int64_t& serial) {
  // The size test comes first, so that the fixed indexes stay inside the text.
  if (text.size() != 19 || text[4] != '/' || text[7] != '/' || text[10] != ' ' ||
      text[13] != ':' || text[16] != ':')
    return false;
  static constexpr size_t kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (size_t i : kDigitAt)
    if (!IsDigit(text[i])) return false;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  // The shape matched, so the answer is final: "2023/02/30 00:00:00" returns true with valid
  // false, and ParseDateTime refuses it without trying the general reader. serial is then left
  // alone.
  valid = ValidDate(year, month, day) && ValidTime(hour, minute, second);
  if (valid)
    serial = SerialFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                             hour, minute, second);
  return true;
}

}  // namespace

// out is written only when true is returned.
bool ParseDateTime(std::string_view text, DateTime& out) {
  bool valid = false;
  int64_t serial = 0;
  if (ParseFixedWidth(text, valid, serial)) {
    if (valid) out = DateFromSerialSeconds(serial);
    return valid;
  }
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  text = text.substr(b, e - b);

  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadNumber(text, pos, 4, 4, year) || !Expect(text, pos, '/') ||
      !ReadNumber(text, pos, 1, 2, month) || !Expect(text, pos, '/') ||
      !ReadNumber(text, pos, 1, 2, day))
    return false;
  if (!ValidDate(year, month, day)) return false;

  // A date with nothing after it keeps the zeros set above, which is midnight.
  if (pos < text.size()) {
    size_t blanks = pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    // At least one blank must part date and time.
    if (pos == blanks) return false;
    if (!ReadNumber(text, pos, 1, 2, hour) || !Expect(text, pos, ':') ||
        !ReadNumber(text, pos, 2, 2, minute))
      return false;
    // Seconds may be left out: "2024/1/5 7:03" reads as 07:03:00.
    if (pos < text.size()) {
      if (!Expect(text, pos, ':') || !ReadNumber(text, pos, 2, 2, second)) return false;
    }
    // Anything left after the time makes the whole text fail.
    if (pos != text.size() || !ValidTime(hour, minute, second)) return false;
  }

  out = DateFromSerialSeconds(SerialFromCivil(year, static_cast<unsigned>(month),
                                              static_cast<unsigned>(day), hour, minute,
                                              second));
  return true;
}

}  // namespace tess
