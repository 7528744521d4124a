/*
 * Keeps one process-wide set of periods, built with the defaults on first use and replaced whole
 * by `setCurrent`.
 */
#include "core/timings.h"

namespace ravikhub {

namespace {
Timings &processTimings()
{
    static Timings timings;
    return timings;
}
} // namespace

const Timings &Timings::current() { return processTimings(); }
void Timings::setCurrent(const Timings &timings) { processTimings() = timings; }

} // namespace ravikhub
