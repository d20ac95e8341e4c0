// The broken-down time of the C library as the platform's LocalTime: shared
// by the implementations of clock_local.
#pragma once

#include <ctime>

#include "platform.h"

namespace plat {

inline LocalTime local_time_of(const struct tm& tm) {
    LocalTime local;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    return local;
}

}  // namespace plat
