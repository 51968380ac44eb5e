#pragma once
// Local date-time as days since 1899-12-30 00:00 local time (the fraction is the time of
// day), converted with the C library's local time zone, and the stamp text
// "yyyy/MM/dd HH:mm:ss".

#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

using DateTime = double;

// 1899-12-31 00:00:00: the stamp value that makes a run pass a file over.
inline constexpr DateTime kPassOverStamp = 1.0;

// Unix seconds -> local date-time (whole seconds).
DateTime DateFromUnix(int64_t unixSeconds);
// Local date-time -> unix seconds, to the nearest second.
int64_t UnixFromDate(DateTime d);
// The current local date-time, whole seconds.
DateTime Now();

// Where a run reads the current date-time, so that a test can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date-time, whole seconds. Never raises.
  virtual DateTime Now() const noexcept = 0;
};
// The machine's clock (Now() above).
const Clock& SystemClock() noexcept;

// d plus a number of seconds, exact to the second.
DateTime AddSeconds(DateTime d, int64_t seconds);
// The date-time as a whole number of seconds since 1899-12-30 00:00 (nearest second);
// compare these rather than doubles so that "2 seconds later" is exact.
int64_t SerialSeconds(DateTime d);
// The date-time of a whole number of seconds since 1899-12-30 00:00.
DateTime DateFromSerialSeconds(int64_t serialSeconds);

// "yyyy/MM/dd HH:mm:ss", fixed width.
std::string FormatDateTime(DateTime d);
// Reads the stamp text and its regional variants: unpadded month, day and hour, a date
// alone (midnight), "1899/12/31" for 1.0. Blanks around the text are ignored.
// Returns false for a text that does not convert.
bool ParseDateTime(std::string_view text, DateTime& out);

}  // namespace tess
