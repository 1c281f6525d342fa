#include "report/unit.h"

#include "common/stop.h"

void STOPRUN() { STOP(0); }
