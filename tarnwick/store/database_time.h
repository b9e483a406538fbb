#pragma once
// The times the queue database stores: date-time values (days since 1899-12-30, the
// fraction the time of day) as Firebird's timestamps, exactly to its 1/10000 s ticks,
// and the current local time as a row's DT.

#include "tarnwick/records/device_time.h"
#include "tarnwick/store/firebird_client.h"

namespace tarnwick {

// The civil date and time `time` stands for, to the tick (rounded). A negative value
// counts as the date-time format does: its fraction is the time of day whatever the sign.
firebird::Timestamp ToDatabaseTime(DateTime time);

// The date-time value of the date and time `time` shows.
DateTime FromDatabaseTime(firebird::Timestamp time);

// `time` moved by `seconds`, across midnight where it has to.
firebird::Timestamp ShiftedBySeconds(firebird::Timestamp time, int seconds);

// The local civil date and time now, to the millisecond.
firebird::Timestamp DatabaseTimeNow();

}  // namespace tarnwick
