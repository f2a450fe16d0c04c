#pragma once
// The contour a coded record shares with a features record: the grid, F0, the noise state and
// the F0 range, copied one way or the other with no tables.

#include "trivox/coding.h"
#include "trivox/trivox.h"

namespace trivox::detail {

// A features record holding the coded record's contour and no tables.
Features ContourOfCoded(const CodedFeatures& c);

// A coded record holding the features' contour, no coding parameters and no tables.
CodedFeatures CodedContourOf(const Features& f);

}  // namespace trivox::detail
