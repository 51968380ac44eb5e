/*
 * Checks parsing, formatting, Unix conversion and second arithmetic of date-times, with each test
 * run under three time zones. A date-time is a double counting days from 1899/12/30, and
 * SerialSeconds turns it into whole seconds, so that results can be compared as integers. The
 * fixture switches TZ for the whole process around each body, so tests sharing a process must run
 * one after another. Text and serial numbers must agree in every zone; the Unix conversion is
 * where the zone shifts the result.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

namespace tess {
namespace {

// Runs a test body under one time zone and puts the old one back.
class ZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The text is copied into oldTz_ before setenv runs, since getenv's pointer may not survive a
    // change of the variable.
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    setenv("TZ", GetParam(), 1);
    // The C library keeps the zone it last read; without tzset a conversion could still use the
    // previous one.
    tzset();
  }
  void TearDown() override {
    // Unset and empty are different states of TZ, so a variable that was absent is removed, not
    // set to "".
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values("Asia/Tokyo", "America/New_York", "UTC"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "Asia/Tokyo" becomes "Asia_Tokyo".
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

int64_t SerialOf(const char* text) {
  DateTime d = -1;
  // EXPECT, because ASSERT cannot be used in a function that returns a value; a refused text is
  // reported and the caller goes on.
  EXPECT_TRUE(ParseDateTime(text, d)) << text;
  return SerialSeconds(d);
}

TEST_P(ZoneTest, ParseAcceptsStampAndRegionalVariants) {
  DateTime d = 0;
  ASSERT_TRUE(ParseDateTime("1899/12/31", d));
  EXPECT_EQ(d, kPassOverStamp);  // exactly 1.0
  ASSERT_TRUE(ParseDateTime("1899/12/30 00:00:00", d));
  EXPECT_EQ(d, 0.0);
  ASSERT_TRUE(ParseDateTime("2000/01/01", d));
  EXPECT_EQ(d, 36526.0);

  const int64_t ref = SerialOf("2026/01/05 07:08:09");
  // 2026/01/05 is day 46027 and 07:08:09 is 25689 seconds. The cases below are offsets from this
  // sum: leaving out the seconds gives ref - 9, leaving out the time gives midnight.
  EXPECT_EQ(ref, (46027LL * 86400) + 7 * 3600 + 8 * 60 + 9);
  struct Case {
    const char* text;
    int64_t serial;
  } cases[] = {
      {.text = "2026/1/5 7:08:09", .serial = ref},
      {.text = "2026/01/5 07:08:09", .serial = ref},
      {.text = "  2026/1/05 7:08:09\t", .serial = ref},
      {.text = "2026/01/05    7:08:09", .serial = ref},
      {.text = "2026/01/05\t7:08:09", .serial = ref},
      {.text = "2026/01/05 07:08", .serial = ref - 9},
      {.text = "2026/01/05", .serial = ref - (7 * 3600 + 8 * 60 + 9)},
      {.text = "2026/01/05 0:00:00", .serial = ref - (7 * 3600 + 8 * 60 + 9)},
      {.text = "2026/01/05 23:59:59", .serial = ref - (7 * 3600 + 8 * 60 + 9) + 86399},
      {.text = "2000/02/29", .serial = 36585LL * 86400},
      {.text = "0100/01/01 00:00:00", .serial = SerialOf("0100/1/1")},
      {.text = "9999/12/31 23:59:59", .serial = SerialOf("9999/12/31") + 86399},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialOf(c.text), c.serial) << c.text;
}

TEST_P(ZoneTest, ParseRefusesWhatDoesNotConvert) {
  const char* refused[] = {
      "", "   ", "junk", "2026", "2026/01", "2026/13/01", "2026/00/10", "2026/01/00",
      "2026/02/30", "1900/02/29", "2026/04/31", "26/01/05", "0099/12/31", "12026/01/01",
      "2026/001/05", "2026/01/005", "2026-01-05", "2026/01/05x", "2026/01/05 x",
      "2026/01/05 07:08:09 x", "2026/01/0507:08:09", "2026/01/05 24:00:00",
      "2026/01/05 7:60:00", "2026/01/05 7:08:60", "2026/01/05 7:8:09", "2026/01/05 7:08:9",
      "2026/01/05 007:08:09", "2026/01/05 7", "2026/01/05 7:", "2026/01/05 7:08:",
      "2026/01/05 -1:08:09", "+2026/01/05", "２０２６/01/05", "2026/01/05 07:08:09.5",
  };
  for (const char* text : refused) {
    // A value that no listed text stands for, so any write to d before the refusal shows.
    DateTime d = 123.0;
    EXPECT_FALSE(ParseDateTime(text, d)) << text;
    EXPECT_EQ(d, 123.0) << text;  // left alone on failure
  }
}

// The stamp as the run writes it is read at fixed places; any such text reads as the same
// text with a blank before it, which takes the general reader.
TEST_P(ZoneTest, FixedWidthStampReadsAsTheGeneralReaderReadsIt) {
  const char* texts[] = {
      "2026/01/05 07:08:09", "1899/12/30 00:00:00", "1899/12/31 00:00:00",
      "0100/01/01 00:00:00", "9999/12/31 23:59:59", "2000/02/29 12:00:00",
      "2026/02/29 00:00:00", "1900/02/29 00:00:00", "2026/04/31 00:00:00",
      "2026/13/01 00:00:00", "2026/00/01 00:00:00", "2026/01/00 00:00:00",
      "0099/12/31 23:59:59", "0000/01/01 00:00:00", "2026/01/05 24:00:00",
      "2026/01/05 23:60:00", "2026/01/05 23:59:60", "2026/01/05 07:08:0x",
      "2026/01/05 07:08:-1", "2026-01-05 07:08:09", "2026/01/05T07:08:09",
      "2026/01/05\t07:08:09", "2026/01/05 07.08:09", "2026/01/05 7:08:09 ",
      "２０２６/01/05 07:08:09",
  };
  for (const char* text : texts) {
    DateTime fixed = 123.0, general = 123.0;
    const bool a = ParseDateTime(text, fixed);
    const bool b = ParseDateTime(std::string(" ") + text, general);
    EXPECT_EQ(a, b) << text;
    // Compared as doubles, not seconds: both readers must give the identical value, or both leave
    // 123.0 when they refuse.
    EXPECT_EQ(fixed, general) << text;
  }
}

// 36526.5 is noon, and 3723 seconds are 01:02:03. The last case lies about 86 microseconds before
// midnight; cutting off instead of rounding would print 1999/12/31 23:59:59.
TEST_P(ZoneTest, FormatIsFixedWidth) {
  EXPECT_EQ(FormatDateTime(1.0), "1899/12/31 00:00:00");
  EXPECT_EQ(FormatDateTime(36526.5), "2000/01/01 12:00:00");
  EXPECT_EQ(FormatDateTime(DateFromSerialSeconds(46027LL * 86400 + 3723)),
            "2026/01/05 01:02:03");
  // Nearest second, also when the double sits just below it.
  EXPECT_EQ(FormatDateTime(36526.0 - 1e-9), "2000/01/01 00:00:00");
}

TEST_P(ZoneTest, TextRoundTripsEverySecond) {
  // Every second of one day (around midnight on both sides), then samples of all years.
  const int64_t day = SerialOf("2026/03/08");
  // New York skips 02:00 to 03:00 on this day, yet those texts must parse and format like any
  // other: serials know no daylight saving.
  for (int64_t s = day - 3600; s < day + 86400 + 3600; ++s) {
    DateTime d = DateFromSerialSeconds(s);
    std::string text = FormatDateTime(d);
    DateTime back = -1;
    ASSERT_TRUE(ParseDateTime(text, back)) << text;
    ASSERT_EQ(SerialSeconds(back), s) << text;
    ASSERT_EQ(FormatDateTime(back), text);
  }
  std::mt19937_64 rng(42);
  // The distribution includes both ends. Serials before 1899/12/30 are negative, so the samples
  // cover both signs.
  const int64_t lo = SerialOf("0100/01/01"), hi = SerialOf("9999/12/31") + 86399;
  std::uniform_int_distribution<int64_t> pick(lo, hi);
  for (int i = 0; i < 200000; ++i) {
    int64_t s = pick(rng);
    std::string text = FormatDateTime(DateFromSerialSeconds(s));
    DateTime back = -1;
    ASSERT_TRUE(ParseDateTime(text, back)) << text;
    ASSERT_EQ(SerialSeconds(back), s) << text;
  }
}

TEST_P(ZoneTest, UnixConversionFollowsTheLocalZone) {
  std::string zone = GetParam();
  std::string epoch = FormatDateTime(DateFromUnix(0));
  // Any zone other than the two named expects UTC, so a zone added to the suite needs its own
  // branch here.
  const std::string expected = zone == "Asia/Tokyo"         ? "1970/01/01 09:00:00"
                               : zone == "America/New_York" ? "1969/12/31 19:00:00"
                                                            : "1970/01/01 00:00:00";
  EXPECT_EQ(epoch, expected);

  // Hourly through a year with both daylight-saving changes, and seconds around them:
  // back and forth gives the same local time (the repeated autumn hour may pick the
  // other instant of the same wall time, and nothing else).
  const int64_t start = 1767225600;  // 2026-01-01 00:00 UTC
  // A step of 3599 instead of 3600 moves each sample one second earlier within the hour, so
  // minutes and seconds vary too.
  for (int64_t u = start; u < start + 366LL * 86400; u += 3599) {
    DateTime d = DateFromUnix(u);
    EXPECT_EQ(DateFromSerialSeconds(SerialSeconds(d)), d);  // whole seconds
    int64_t back = UnixFromDate(d);
    ASSERT_EQ(DateFromUnix(back), d) << u;
    if (back != u) {
      // In New York 01:30 on 2026/11/01 occurs at 05:30 and 06:30 UTC, one hour apart. With a
      // constant offset the check above already forces back to equal u.
      ASSERT_EQ(std::llabs(back - u), 3600) << u;
    }
  }
}

TEST_P(ZoneTest, AddSecondsIsExact) {
  DateTime d = DateFromUnix(1767225600);
  for (int64_t k : {1, 2, -2, 59, 86399, 86400, 1000000007}) {
    EXPECT_EQ(SerialSeconds(AddSeconds(d, k)) - SerialSeconds(d), k);
  }
  DateTime x = 46027.0;
  // One second is no exact binary fraction of a day, so an error kept by each addition would pile
  // up over 100000 steps.
  for (int i = 0; i < 100000; ++i) x = AddSeconds(x, 1);
  EXPECT_EQ(SerialSeconds(x), 46027LL * 86400 + 100000);
  // Dividing by 86400.0 turns serial seconds back into days; two seconds more carry through
  // minute, hour, day, month and year.
  EXPECT_EQ(FormatDateTime(AddSeconds(SerialOf("2026/12/31 23:59:59") / 86400.0, 2)),
            "2027/01/01 00:00:01");
  EXPECT_EQ(SerialSeconds(kPassOverStamp), 86400);
}

TEST_P(ZoneTest, NowIsWholeSecondsAndCurrent) {
  DateTime now = Now();
  int64_t u = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ(DateFromSerialSeconds(SerialSeconds(now)), now);
  // The clock is read twice, so a second may pass between the readings; the margin allows for
  // that.
  EXPECT_LE(std::llabs(UnixFromDate(now) - u), 2);
}

}  // namespace
}  // namespace tess
