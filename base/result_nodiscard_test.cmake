# A dropped Result must not build: compiles one use that checks a Result and
# one that drops it, with the build's compiler and -Werror, and expects the
# first to build and the second to fail on the nodiscard warning.
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -P result_nodiscard_test.cmake
file(MAKE_DIRECTORY ${WORK_DIR})
set(prologue "#include \"base/result.h\"\ntobrin::Result<int> may_fail() { return tobrin::fail(\"x\"); }\n")
file(WRITE ${WORK_DIR}/checked.cpp "${prologue}int main() { return may_fail() ? 0 : 1; }\n")
file(WRITE ${WORK_DIR}/dropped.cpp "${prologue}int main() { may_fail(); return 0; }\n")

function(compile name out_rc out_log)
  execute_process(
    COMMAND ${CXX} -std=gnu++23 -Wall -Werror -fsyntax-only -I${SOURCE_DIR} ${WORK_DIR}/${name}.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

compile(checked rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a checked Result does not build:\n${log}")
endif()
compile(dropped rc log)
if(rc EQUAL 0)
  message(FATAL_ERROR "a dropped Result builds")
endif()
if(NOT log MATCHES "nodiscard")
  message(FATAL_ERROR "a dropped Result fails to build, but not on nodiscard:\n${log}")
endif()
message(STATUS "a dropped Result does not build:\n${log}")
