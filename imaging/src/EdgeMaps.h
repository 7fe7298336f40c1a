#pragma once
// The edge maps of a reduced frame that the document finders threshold: edge strength per
// pixel, and where an edge is a soft ramp rather than a step.

#include "imaging/DocumentDetect.h"

namespace tsl::detail {

// The derivatives' aperture: 1, 3, 5 or 7 as asked, 3 for anything else.
int ValidGradientSize(int g);

} // namespace tsl::detail
