# cmake -P script: install into a scratch prefix, then use what is there as
# a user would: the program, a consumer project built with
# find_package(velm4), and (when this build has the Python module) the
# package imported from the prefix alone, which must give the program's
# numbers.
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# man finds the pages in the prefix, and the schemas are beside them.
foreach(page velm4 velm4-test velm4-study)
  run(man --manpath=${prefix}/share/man --where ${page})
  string(STRIP "${OUT}" where)
  if(NOT where STREQUAL "${prefix}/share/man/man1/${page}.1")
    message(FATAL_ERROR "man found ${page} at '${where}', not in the prefix")
  endif()
endforeach()
foreach(schema common design test study grid)
  if(NOT EXISTS ${prefix}/share/velm4/schema/${schema}.schema.json)
    message(FATAL_ERROR "the install put no ${schema}.schema.json into ${prefix}/share/velm4/schema")
  endif()
endforeach()

set(a ${EXAMPLES}/data.csv:station_a)
set(b ${EXAMPLES}/data.csv:noise)
run(${prefix}/bin/velm4 test ${a} ${b} --permutations 99 --json - --quiet)
string(JSON program_s GET "${OUT}" s)

if(PYTHON)
  # Only the prefix on the path, and a working directory without a velm4/.
  set(site ${prefix}/lib/python3/dist-packages)
  if(NOT EXISTS ${site}/velm4/__init__.py)
    message(FATAL_ERROR "the install put no Python package into ${site}")
  endif()
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${site} ${PYTHON} -s -c "
import sys, numpy as np, velm4
assert velm4.__file__.startswith(sys.argv[1]), velm4.__file__
t = np.genfromtxt(sys.argv[2], delimiter=',', names=True)
r = velm4.test(t['station_a'], t['noise'], permutations=99)
print(velm4.__version__, repr(r.s))" ${site} ${EXAMPLES}/data.csv)
  string(STRIP "${OUT}" python_out)
  if(NOT python_out MATCHES "^1\\.[0-9]+ ([-0-9.e]+)$")
    message(FATAL_ERROR "the installed Python package printed: ${python_out}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL program_s)
    message(FATAL_ERROR "S from the installed Python package ${CMAKE_MATCH_1}, from the installed program ${program_s}")
  endif()
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
message("${OUT}")
