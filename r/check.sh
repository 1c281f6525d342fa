#!/bin/sh
# The R package as CTest runs it: installed from the checkout as the README
# says (R CMD INSTALL r/velm4) into WORK/lib, which must leave no build
# product in the checkout; built into a tarball and installed from it again
# (for FMA where the processor has it); its tests run against the command
# line VELM4_BINARY, then R CMD check on the tarball, which must give no
# error and no warning. The package's Makevars compiles in parallel unless
# MAKEFLAGS says otherwise.
#
#   r/check.sh WORK    (VELM4_BINARY=path/to/velm4)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work" && mkdir -p "$work/lib"
cd "$work"
R CMD INSTALL --library="$work/lib" "$here/velm4" >install.log 2>&1 || { cat install.log; exit 1; }
left=$(cd "$here/velm4/src" && ls -d ./*.o ./*.so ./*.rds obj 2>/dev/null || true)
if [ -n "$left" ]; then echo "R CMD INSTALL left build products in $here/velm4/src: $left"; exit 1; fi
R CMD build --no-build-vignettes "$here/velm4" >build.log 2>&1 || { cat build.log; exit 1; }
# The package carries the library and the front its bindings share, none of
# the command line (main(), the MPI processes, the plots, the argument
# parser).
extra=$(tar tzf velm4_*.tar.gz | grep '^velm4/src/.*/' | grep -Ev '^velm4/src/(numeric|stat|study|report|include|front)/' || true)
if [ -n "$extra" ]; then echo "the package's tarball carries more than the library and the front: $extra"; exit 1; fi
if tar xzOf velm4_*.tar.gz --wildcards 'velm4/src/*' | grep -q 'CLI/CLI.hpp\|<mpi.h>'; then
  echo "the package's sources include the command line's parser or MPI"; exit 1
fi
# Installed as a user who builds with their processor's instructions
# (-march=native in ~/.R/Makevars) would, where it has FMA: GCC contracts
# products and sums into fused multiply-adds unless told not to, which the
# tests against the command line see in the last bits. R CMD check below
# builds with R's own flags.
if grep -qw fma /proc/cpuinfo 2>/dev/null && grep -qw avx2 /proc/cpuinfo; then
  printf 'CXX20FLAGS = -g -O2 -mavx2 -mfma\n' >fma.mk
  export R_MAKEVARS_USER="$work/fma.mk"
fi
R CMD INSTALL --library="$work/lib" velm4_*.tar.gz >install.log 2>&1 || { cat install.log; exit 1; }
unset R_MAKEVARS_USER
R_LIBS="$work/lib" Rscript -e 'testthat::test_dir(commandArgs(TRUE)[1], package = "velm4", load_package = "installed", stop_on_failure = TRUE)' "$here/velm4/tests/testthat"
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual velm4_*.tar.gz >check.log 2>&1 || { cat check.log; exit 1; }
if grep -E "^\* .*\.\.\. (WARNING|ERROR)" check.log; then cat check.log; exit 1; fi
grep "^Status" check.log
