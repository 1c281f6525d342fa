#include "driver/velm4.h"

// The driver's static state, for the whole run.
DRIVERSTATE DR;
SUMMARYSTATE SUM;
