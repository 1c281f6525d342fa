# cmake -P script behind the run-study target: runs the classic study in
# RUN_DIR and keeps its console (one NREP line a replication) in LOG rather
# than in the build's output, where it would bury the lines that matter.
#   -DVELM4=<program> -DRUN_DIR=<folder> -DLOG=<file>
file(MAKE_DIRECTORY ${RUN_DIR}/VODAV)
execute_process(COMMAND ${VELM4}
  WORKING_DIRECTORY ${RUN_DIR}
  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(STRINGS ${LOG} tail)
  list(LENGTH tail count)
  if(count GREATER 20)
    math(EXPR first "${count} - 20")
    list(SUBLIST tail ${first} 20 tail)
  endif()
  list(JOIN tail "\n" tail)
  message(FATAL_ERROR "the classic study in ${RUN_DIR} ended with status ${status}; its console is in ${LOG}, which ends:\n${tail}")
endif()
message("report written to ${RUN_DIR}/VODAV/VODAV.OUT (the console in ${LOG})")
