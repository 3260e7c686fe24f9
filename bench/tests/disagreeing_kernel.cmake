# Runs a benchmark built with kernels that answer another command than the
# reference: the check must name the disagreement, count the case as an error
# and end the run with status 1.
execute_process(COMMAND ${PROGRAM} --benchmark_filter=plan_command/plain --benchmark_min_time=0.001
                        --kernel=portable
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, wanted 1:\n${said}")
endif()
foreach(wanted "the portable kernel differs from the reference: command [0-9]+, the reference's [0-9]+"
               "1 case reported an error")
  if(NOT said MATCHES "${wanted}")
    message(FATAL_ERROR "no \"${wanted}\" in:\n${said}")
  endif()
endforeach()
