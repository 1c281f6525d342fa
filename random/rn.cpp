#include "random/rn.h"

RNSTATEBLOCK RN;
