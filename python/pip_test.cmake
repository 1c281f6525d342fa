# cmake -P script: pip builds and installs the package from the checkout
# (from python/ and from the root) offline (--no-index) with the
# interpreter's own setuptools (--no-build-isolation) into a scratch folder;
# imported from there alone, it must give the program's S.
#   -DPYTHON=<interpreter> -DSOURCE=<checkout> -DWORK_DIR=<scratch> -DVELM4=<program>
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()
set(data ${SOURCE}/examples/data.csv)
run(${VELM4} test ${data}:station_a ${data}:noise --permutations 99 --json - --quiet)
string(JSON program_s GET "${OUT}" s)
foreach(from python .)
  set(site ${WORK_DIR}/site-${from})
  run(${PYTHON} -m pip install --no-build-isolation --no-index --no-deps --quiet
    --target ${site} ${SOURCE}/${from})
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${site} ${PYTHON} -s -c "
import sys, numpy as np, velm4
assert velm4.__file__.startswith(sys.argv[1]), velm4.__file__
t = np.genfromtxt(sys.argv[2], delimiter=',', names=True)
print(repr(velm4.test(t['station_a'], t['noise'], permutations=99).s))" ${site} ${data})
  string(STRIP "${OUT}" python_s)
  if(NOT python_s STREQUAL program_s)
    message(FATAL_ERROR "S from the package pip installed from ${from}: ${python_s}, from the program ${program_s}")
  endif()
endforeach()
message("pip install ./python and .: S = ${python_s}, as the program's")
