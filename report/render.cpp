#include "report/render.h"
