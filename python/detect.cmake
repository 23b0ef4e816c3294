# Whether this build makes the Python package's extension module, decided before
# the library's targets, since a module needs the library's objects
# position-independent. Sets SEQTRACE_PYTHON_MODULE (ON or OFF) and, when OFF or
# when the tests cannot run, SEQTRACE_PYTHON_SKIP (the reason, in words).
#
# SEQTRACE_PYTHON: AUTO builds the module where it can load into the Python that
# runs the tests; ON insists; OFF never builds it.
set(SEQTRACE_PYTHON AUTO CACHE STRING
  "Build the Python package's module (python/): AUTO where pybind11 and numpy are found, ON, OFF")
set_property(CACHE SEQTRACE_PYTHON PROPERTY STRINGS AUTO ON OFF)

# Debian's interpreter, which its python3-* packages are installed for, rather
# than whichever python3 comes first on the PATH.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the package is built for")
endif()

set(SEQTRACE_PYTHON_MODULE OFF)
set(SEQTRACE_PYTHON_SKIP "")
string(JOIN " " instrumented ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS})
if(SEQTRACE_PYTHON STREQUAL "OFF")
  set(SEQTRACE_PYTHON_SKIP "SEQTRACE_PYTHON is OFF")
elseif(SEQTRACE_PYTHON STREQUAL "AUTO" AND CMAKE_CROSSCOMPILING)
  set(SEQTRACE_PYTHON_SKIP "a cross build: the module could not load into this machine's Python")
elseif(SEQTRACE_PYTHON STREQUAL "AUTO" AND instrumented MATCHES "-fsanitize|--coverage")
  set(SEQTRACE_PYTHON_SKIP
    "an instrumented build: the module would not load into an uninstrumented Python")
elseif(SEQTRACE_PYTHON STREQUAL "AUTO" AND SEQTRACE_TEST_WRAPPER)
  set(SEQTRACE_PYTHON_SKIP "the tests run under ${SEQTRACE_TEST_WRAPPER}, which Python is not")
# A build that neither tests, benchmarks nor lints (an install) has no use for
# it. BUILD_TESTING is not yet defined on a first configure, where CTest makes
# it ON.
elseif(SEQTRACE_PYTHON STREQUAL "AUTO" AND DEFINED BUILD_TESTING AND NOT BUILD_TESTING
       AND NOT SEQTRACE_BENCH AND NOT CMAKE_EXPORT_COMPILE_COMMANDS)
  set(SEQTRACE_PYTHON_SKIP "neither tests, benchmarks nor lint are built")
else()
  find_package(Python 3.7 COMPONENTS Interpreter Development.Module)
  if(Python_FOUND)
    find_package(pybind11 2.6 CONFIG QUIET)
    execute_process(COMMAND ${Python_EXECUTABLE} -c "import numpy"
      RESULT_VARIABLE no_numpy OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT Python_FOUND)
    set(SEQTRACE_PYTHON_SKIP "no Python with its headers (python3-dev)")
  elseif(NOT pybind11_FOUND)
    set(SEQTRACE_PYTHON_SKIP "pybind11 not found (pybind11-dev)")
  elseif(no_numpy)
    set(SEQTRACE_PYTHON_SKIP "numpy not found for ${Python_EXECUTABLE} (python3-numpy)")
  else()
    set(SEQTRACE_PYTHON_MODULE ON)
  endif()
  if(SEQTRACE_PYTHON STREQUAL "ON" AND NOT SEQTRACE_PYTHON_MODULE)
    message(FATAL_ERROR "SEQTRACE_PYTHON is ON, but ${SEQTRACE_PYTHON_SKIP}")
  endif()
endif()
if(SEQTRACE_PYTHON_MODULE)
  message(STATUS "Python package: the module is built for ${Python_EXECUTABLE}")
else()
  message(STATUS "Python package: not built: ${SEQTRACE_PYTHON_SKIP}")
endif()
