#pragma once

// The command line is one of the front's callers (with the Python and R
// bindings): the keys language, the documents and the checks of the input
// are the same names here.

#include "velm4/front/study_keys.h"
#include "velm4/front/study_results.h"
#include "velm4/front/test_results.h"
#include "velm4/front/whole_number.h"

namespace velm4::cli {
using namespace velm4::front;
}  // namespace velm4::cli
