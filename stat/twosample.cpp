#include "stat/twosample.h"

STATSTATE ST;
