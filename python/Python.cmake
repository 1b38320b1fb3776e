# The Python module "pelorin" (pybind11 over pelorin_core) and its pytest suite.
# Built when pybind11 and the Python headers are found; PELORIN_REQUIRE_PYTHON
# turns every reason for skipping it into a configuration error.

function(pelorin_python_missing reason)
  if(PELORIN_REQUIRE_PYTHON)
    message(FATAL_ERROR "Python module required (PELORIN_REQUIRE_PYTHON) but ${reason}")
  endif()
  message(STATUS "Python module not built: ${reason}")
endfunction()

if(NOT PELORIN_BUILD_PYTHON)
  if(PELORIN_REQUIRE_PYTHON)
    message(FATAL_ERROR "PELORIN_REQUIRE_PYTHON is ON but PELORIN_BUILD_PYTHON is OFF")
  endif()
  message(STATUS "Python module not built: PELORIN_BUILD_PYTHON is OFF")
  return()
endif()
if(PELORIN_SANITIZE OR PELORIN_BUILD_FUZZERS)
  # A sanitized extension cannot be loaded into an interpreter built without the
  # sanitizer runtime.
  message(STATUS "Python module not built in a sanitizer or fuzzing build")
  return()
endif()

# Debian's python3-* packages install for the system interpreter; another
# python3 may come first on the PATH (a version manager's shim).
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the module")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(NOT Python3_FOUND)
  pelorin_python_missing("no Python interpreter with its headers was found (Debian: python3-dev)")
  return()
endif()
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  pelorin_python_missing("pybind11 was not found (Debian: pybind11-dev)")
  return()
endif()

set(PELORIN_PYTHON_DIR ${CMAKE_BINARY_DIR}/python)
# The module's docstrings are the stub's: written into a header at build time.
set(PELORIN_STUB_DOCS ${CMAKE_BINARY_DIR}/python_docs/stub_docs.hpp)
add_custom_command(
  OUTPUT ${PELORIN_STUB_DOCS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/python_docs
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/python/src/stub_docs.py
          ${CMAKE_SOURCE_DIR}/python/pelorin/__init__.pyi ${PELORIN_STUB_DOCS}
  DEPENDS python/src/stub_docs.py python/pelorin/__init__.pyi
  COMMENT "Docstrings of the Python module from its stub"
  VERBATIM)
pybind11_add_module(pelorin_python MODULE NO_EXTRAS python/src/module.cpp python/src/arrays.cpp
                    python/src/records.cpp python/src/detector.cpp python/src/maps.cpp
                    ${PELORIN_STUB_DOCS})
target_include_directories(pelorin_python PRIVATE ${CMAKE_BINARY_DIR}/python_docs)
target_link_libraries(pelorin_python PRIVATE pelorin_tools pelorin_core)
set_target_properties(pelorin_python PROPERTIES
  OUTPUT_NAME _pelorin
  LIBRARY_OUTPUT_DIRECTORY ${PELORIN_PYTHON_DIR}/pelorin)
# The static libraries go into a shared object.
set_target_properties(pelorin_core pelorin_tools PROPERTIES POSITION_INDEPENDENT_CODE ON)
foreach(file __init__.py __init__.pyi py.typed plotting.py)
  configure_file(python/pelorin/${file} ${PELORIN_PYTHON_DIR}/pelorin/${file} COPYONLY)
endforeach()
message(STATUS "Python module: built for ${Python3_EXECUTABLE} (${Python3_VERSION})")

# Installed where the interpreter looks for packages under the install prefix;
# when it has no such folder the README's PYTHONPATH line applies.
if(NOT PELORIN_PYTHON_INSTALL_DIR)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c
      "import site, sys; p = sys.argv[1].rstrip('/') + '/'; print(next((d[len(p):] for d in site.getsitepackages() if d.startswith(p)), ''))"
      ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT found)
    set(found lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  endif()
  set(PELORIN_PYTHON_INSTALL_DIR ${found} CACHE STRING
      "Folder (relative to the install prefix) that receives the Python package")
endif()
message(STATUS "Python module: installs into <prefix>/${PELORIN_PYTHON_INSTALL_DIR}")
install(TARGETS pelorin_python LIBRARY DESTINATION ${PELORIN_PYTHON_INSTALL_DIR}/pelorin)
install(FILES python/pelorin/__init__.py python/pelorin/__init__.pyi python/pelorin/py.typed
              python/pelorin/plotting.py
        DESTINATION ${PELORIN_PYTHON_INSTALL_DIR}/pelorin)

if(PELORIN_BUILD_TESTS)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy, pytest, scipy"
                  RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    pelorin_python_missing("${Python3_EXECUTABLE} cannot import numpy, pytest and scipy (Debian: python3-numpy python3-pytest python3-scipy)")
    return()
  endif()
  # pytest exits with 5 when it collected no test: that fails here too, so a
  # suite that silently went missing is never a pass.
  add_test(NAME python_module
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PELORIN_PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1
            PELORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR} PELORIN_EXPORT=$<TARGET_FILE:pelorin-export>
            PELORIN_PROGRAM=$<TARGET_FILE:pelorin> PELORIN_MAP=$<TARGET_FILE:pelorin-map>
            ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/python/tests)
  set_tests_properties(python_module PROPERTIES FAIL_REGULAR_EXPRESSION "no tests ran")
endif()
