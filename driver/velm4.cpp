#include "driver/velm4.h"

#include "report/unit.h"

void VELM4() { STOPRUN(); }
