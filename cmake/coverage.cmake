# Line and branch coverage of the library's own sources (src/ and platform/) over
# the whole test suite, through gcov and gcovr. The coverage preset builds with
# --coverage; the coverage workflow clears the counters, runs every test, then
# builds coverage_report, which prints the figures and writes them, as text and
# HTML, under coverage/ in the build folder.
#
# The library is built without exceptions, so its branches are the code's own;
# gcovr is still told to leave out the branches GCC adds for a throw and those it
# marks unreachable, so that the figures count only decisions the code makes.

find_program(SEQTRACE_GCOVR gcovr REQUIRED)
# gcov must match the compiler that wrote the notes files.
string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
find_program(SEQTRACE_GCOV NAMES gcov-${gcc_major} gcov REQUIRED)

set(out ${PROJECT_BINARY_DIR}/coverage)
set(gcovr_data ${SEQTRACE_GCOVR} --root ${PROJECT_SOURCE_DIR} --add-tracefile ${out}/coverage.json)

# Counters left by an earlier run would add to this one's.
add_custom_target(coverage_reset
  COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_BINARY_DIR} -P
          ${PROJECT_SOURCE_DIR}/cmake/coverage_reset.cmake
  COMMENT "Clearing the coverage counters"
  VERBATIM)

add_custom_target(coverage_report
  COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
  COMMAND ${SEQTRACE_GCOVR} --root ${PROJECT_SOURCE_DIR}
          --object-directory ${PROJECT_BINARY_DIR}
          --gcov-executable ${SEQTRACE_GCOV}
          --filter ${PROJECT_SOURCE_DIR}/src/ --filter ${PROJECT_SOURCE_DIR}/platform/
          --exclude-throw-branches --exclude-unreachable-branches
          -j 2 --json ${out}/coverage.json
  COMMAND ${gcovr_data} --html-details ${out}/index.html
  COMMAND ${gcovr_data} --txt ${out}/lines.txt
  COMMAND ${gcovr_data} --branches --txt ${out}/branches.txt
  COMMAND ${CMAKE_COMMAND} -E cat ${out}/lines.txt ${out}/branches.txt
  COMMAND ${CMAKE_COMMAND} -E echo "Coverage report: ${out}/index.html"
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Coverage of src/ and platform/ over the test suite"
  VERBATIM)
