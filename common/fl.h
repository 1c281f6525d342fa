#pragma once

// fl(v): v rounded to the nearest single-precision value, ties to even.
//
// Every expression is evaluated in double precision from exactly widened
// float operands; a value is rounded to float only where it is stored, and
// this is the one place that rounding is spelled. Write fl() at each store
// and nowhere else, so the code reads like the formulas it implements.
inline float fl(double v) { return static_cast<float>(v); }
