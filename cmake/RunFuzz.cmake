# The short run of a fuzz target as a test, without a shell: a fresh scratch
# corpus in DIR (the seeds stay as they are), then RUNS inputs or 30 seconds.
#   cmake -DFUZZER=<program> -DDIR=<scratch folder> -DRUNS=<n> [-DSEEDS=<folder>] -P RunFuzz.cmake
file(REMOVE_RECURSE ${DIR}/corpus)
file(MAKE_DIRECTORY ${DIR}/corpus)
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -max_total_time=30 ${DIR}/corpus ${SEEDS}
                WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ended with ${rc}")
endif()
