#!/bin/sh
# The R package as CTest runs it: installed from the checkout as the README
# says (R CMD INSTALL r/velm4) into WORK/lib, which must leave no build
# product in the checkout, its tests run against the command line
# VELM4_BINARY, then built into a tarball and R CMD check on it, which must
# give no error and no warning. The package's Makevars compiles in parallel
# unless MAKEFLAGS says otherwise.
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
R_LIBS="$work/lib" Rscript -e 'testthat::test_dir(commandArgs(TRUE)[1], package = "velm4", load_package = "installed", stop_on_failure = TRUE)' "$here/velm4/tests/testthat"
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual velm4_*.tar.gz >check.log 2>&1 || { cat check.log; exit 1; }
if grep -E "^\* .*\.\.\. (WARNING|ERROR)" check.log; then cat check.log; exit 1; fi
grep "^Status" check.log
