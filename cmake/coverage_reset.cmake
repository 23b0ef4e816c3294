# cmake -DDIR=<build folder> -P coverage_reset.cmake: removes every .gcda counter
# file under DIR, so that the next test run is counted alone.
file(GLOB_RECURSE counters ${DIR}/*.gcda)
if(counters)
  file(REMOVE ${counters})
endif()
