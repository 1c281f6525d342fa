#pragma once

// The main program: the whole Monte Carlo study; never returns.
[[noreturn]] void VELM4();
