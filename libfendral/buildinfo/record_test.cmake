# Runs record.cmake on a tree without a checkout and on a small checkout, and checks the record.
# Usage: cmake -DSCRIPT=<record.cmake> -DWORK=<scratch dir> -P record_test.cmake
cmake_minimum_required(VERSION 3.25)

function(expect file text)
  file(READ "${file}" body)
  string(FIND "${body}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} lacks: ${text}\n--- it holds:\n${body}")
  endif()
endfunction()
function(expect_not file text)
  file(READ "${file}" body)
  string(FIND "${body}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} holds: ${text}\n--- all:\n${body}")
  endif()
endfunction()
function(record src out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DOUT=${out} -DVERSION=1.2.3
                          -P ${SCRIPT} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "record.cmake failed")
  endif()
endfunction()
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}/repo RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/copy ${WORK}/repo/libfendral ${WORK}/repo/cmd)
set(ENV{SOURCE_DATE_EPOCH} 1700000000)

# A source copy without .git: the version and the build time only.
record(${WORK}/copy ${WORK}/copy.cpp)
expect(${WORK}/copy.cpp "buildTime[] = \"2023-11-14T22:13:20Z\"")
expect(${WORK}/copy.cpp "buildStamp[] = \"\"")
expect(${WORK}/copy.cpp "versionText[] = \"1.2.3\"")
expect(${WORK}/copy.cpp "return nullptr;")

# A checkout: the revision, its time in UTC, the modified flag and a stamp entry per module
# that has commits.
set(git git -c user.name=t -c user.email=t@t -c commit.gpgsign=false)
set(ENV{GIT_COMMITTER_DATE} "2024-05-06T07:08:09+02:00")
set(ENV{GIT_AUTHOR_DATE} "2024-05-06T07:08:09+02:00")
file(WRITE ${WORK}/repo/cmd/main.cpp "int main() {}\n")
run(${git} init -q)
run(${git} add cmd/main.cpp)
run(${git} commit -q -m one)
file(WRITE ${WORK}/repo/libfendral/a.cpp "\n")
set(ENV{GIT_COMMITTER_DATE} "2024-06-01T00:30:00-01:00")
run(${git} add libfendral/a.cpp)
run(${git} commit -q -m two)
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${WORK}/repo
                OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND git rev-parse HEAD~1 WORKING_DIRECTORY ${WORK}/repo
                OUTPUT_VARIABLE first OUTPUT_STRIP_TRAILING_WHITESPACE)

set(out ${WORK}/repo.cpp)
record(${WORK}/repo ${out})
expect(${out} "{\"vcs.revision\", \"${head}\"}")
expect(${out} "{\"vcs.time\", \"2024-06-01T01:30:00Z\"}")
expect(${out} "{\"vcs.modified\", \"false\"}")
expect(${out} "buildStamp[] = \"ombrel=${first}@2024-05-06T05:08:09Z;ombrel/libfendral=${head}@2024-06-01T01:30:00Z\"")
expect(${out} "{{\"ombrel/libfendral\", \"(devel)\"}, std::nullopt}")
expect_not(${out} "Quillo")
expect(${out} "return &r;")

# An unchanged record is not written again.
execute_process(COMMAND touch -d "2001-02-03 04:05:06" ${out})
record(${WORK}/repo ${out})
file(TIMESTAMP ${out} when "%Y" UTC)
if(NOT when STREQUAL "2001")
  message(FATAL_ERROR "an unchanged record was rewritten")
endif()

# A change in one module marks the tree and that module modified.
file(APPEND ${WORK}/repo/libfendral/a.cpp "// edit\n")
record(${WORK}/repo ${out})
expect(${out} "{\"vcs.modified\", \"true\"}")
expect(${out} "ombrel/libfendral=${head}@2024-06-01T01:30:00Z+\"")
expect(${out} "ombrel=${first}@2024-05-06T05:08:09Z;")
