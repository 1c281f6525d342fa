# The compiler flags of velm4's arithmetic, for every build: CMake reads
# them from here for the library, the program and the Python module
# (CMakeLists.txt), and the R package includes this file (its Makevars).
#
# Every number depends on each rounding happening exactly where the code
# writes it: no contraction of a product and a sum into one fused
# multiply-add (GCC contracts by default wherever the target has FMA: on
# ARM, with -march=native, in the functions compiled for AVX2 and FMA),
# no reassociation, no excess precision. -fno-fast-math is the compiler
# default and is spelled out so that nobody adds the opposite by accident.
VELM4_ARITHMETIC_FLAGS = -ffp-contract=off -fno-fast-math
