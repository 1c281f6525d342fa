#pragma once

// Square root and exponential of the program's arithmetic model: the
// platform's double-precision functions, with domain and overflow errors
// stopping the run (an empty line, the error lines, the traceback, exit
// status 3) instead of quietly producing a NaN or an infinity.

// sqrt: +0, -0, +Inf and positive arguments give the rounded root;
// a negative argument, -Inf or a NaN stop with "- sqrt: DOMAIN error".
double SQRT(double v);

// exp: a NaN stops with "- exp: DOMAIN error"; a finite argument whose
// result overflows double precision stops with "- exp: OVERFLOW error";
// results below the double range come back as a denormal or zero.
double EXP(double v);
