#pragma once

namespace velm4::classic {

// VELM4: the classic study (the default design, 1000 replications of two
// series of 100 uniform deviates) with its report VODAV/VODAV.OUT, its
// console progress and its diagnostics. Returns the exit status.
int run();

}  // namespace velm4::classic
