// Internal to the library, not installed: where a trace's sample points go
// along a picture whose calls all have one width.
#ifndef SEQTRACE_SRC_ANALYSIS_AXIS_H
#define SEQTRACE_SRC_ANALYSIS_AXIS_H

#include "core/block.h"

#include <seqtrace/trace.h>

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// Pixels a call is wide.
constexpr double kCallWidth = 12;

// A knot at each call's peak, at the middle of the call's width, and straight
// lines between knots; without two calls to go by, a call's width for every 12
// points.
class Axis {
  public:
    // Makes the knots of trace's calls. Returns 0 or TRACE_ERROR_NO_MEMORY.
    int32_t build(const TraceRecord &t);

    // The position of point p along the whole trace, in pixels.
    double position(double p) const;

  private:
    Block knots_; // pairs: a point, then its position
    size_t count_ = 0;
    double fallback_[4] = {0, 0, 12, kCallWidth};

    const double *knots() const {
        return knots_.data() != nullptr ? reinterpret_cast<const double *>(knots_.data())
                                        : fallback_;
    }
};

} // namespace seqtrace_internal

#endif
