/*
 * Converts between date-time values and Firebird timestamps by moving the day count between the
 * two epochs and scaling the fraction of a day to ticks. It also moves a timestamp by whole
 * seconds and reads the local clock.
 */
#include "tarnwick/store/database_time.h"

#include <QDateTime>
#include <cmath>

namespace tarnwick {
namespace {

using firebird::kTicksPerDay;

// Firebird counts days from 1858-11-17; the date-time values from 1899-12-30.
constexpr int32_t kDateTimeEpochDay = 15'018;
// Julian day number of Firebird's day 0.
constexpr int64_t kFirebirdEpochJulianDay = 2'400'001;

}  // namespace

firebird::Timestamp ToDatabaseTime(DateTime time) {
  const double days = std::trunc(time);
  // The size of the fraction is the time of day whatever the sign: -1.25 gives day -1 and the
  // ticks of 06:00. A fraction that rounds up to a full day, such as 0.9999999999, rolls over to
  // the next day below.
  int64_t ticks = std::llround(std::fabs(time - days) * kTicksPerDay);
  int64_t day = static_cast<int64_t>(days) + kDateTimeEpochDay;
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    ++day;
  }
  return {static_cast<int32_t>(day), static_cast<uint32_t>(ticks)};
}

DateTime FromDatabaseTime(firebird::Timestamp time) {
  const int64_t days = static_cast<int64_t>(time.date) - kDateTimeEpochDay;
  const double fraction = static_cast<double>(time.time) / kTicksPerDay;
  // The inverse of the sign rule: for a negative day the fraction is subtracted, so day -1 at
  // 06:00 gives -1.25 again.
  return days >= 0 ? days + fraction : days - fraction;
}

firebird::Timestamp ShiftedBySeconds(firebird::Timestamp time, int seconds) {
  const int64_t ticks = static_cast<int64_t>(time.date) * kTicksPerDay + time.time +
                        static_cast<int64_t>(seconds) * firebird::kTicksPerSecond;
  int64_t day = ticks / kTicksPerDay;
  // C++ division truncates toward zero, so a negative total leaves a negative remainder, which is
  // folded into the previous day. Thirty seconds back from 00:00:10 ends at 23:59:40 of the day
  // before.
  int64_t tick = ticks % kTicksPerDay;
  if (tick < 0) {
    tick += kTicksPerDay;
    --day;
  }
  return {static_cast<int32_t>(day), static_cast<uint32_t>(tick)};
}

firebird::Timestamp DatabaseTimeNow() {
  const QDateTime now = QDateTime::currentDateTime();
  // The Julian day number minus that of Firebird's day 0 gives Firebird's day count; milliseconds
  // times ticks per millisecond give the time of day.
  return {static_cast<int32_t>(now.date().toJulianDay() - kFirebirdEpochJulianDay),
          static_cast<uint32_t>(now.time().msecsSinceStartOfDay() *
                                (firebird::kTicksPerSecond / 1000))};
}

}  // namespace tarnwick
