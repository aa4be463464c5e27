// Date-times are doubles: days since 1899-12-30 00:00 local time, the
// fraction being the time of day.
#pragma once

#include <cstdint>
#include <optional>

namespace razere {

// The core's clock: local now (millisecond precision), or the test clock when set.
double NowDateTime();

// Milliseconds of a monotonic clock, wrapping at 2^32 (the guild war
// times); only differences between two readings of one run mean anything.
// The test clock's tick while one is set.
uint32_t NowTickCount();

// Fixes both clocks: NowDateTime returns fixedNow and NowTickCount returns
// fixedTick (when given; else the real tick). nullopt returns both to the
// real clocks.
void SetClockForTesting(std::optional<double> fixedNow, std::optional<uint32_t> fixedTick = std::nullopt);

// Whether a test clock is set.
bool ClockIsFixed();

// Holds both clocks at one reading for the life of the object, so that
// several steps see the same time as one step would (the runs of a merge
// with several slaves); a test clock already set is kept as it is.
class FrozenClock {
 public:
  FrozenClock();
  ~FrozenClock();
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;

 private:
  bool froze_ = false;
};

// A calendar date and time of day as a date-time (proleptic Gregorian; no
// range check beyond what the arithmetic needs).
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

struct DateTimeParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, ms = 0;
};

// The inverse of EncodeDateTime, rounded to the nearest millisecond. Values
// that are not finite or lie outside years 1..9999 give nullopt.
std::optional<DateTimeParts> DecodeDateTime(double dt);

}  // namespace razere
