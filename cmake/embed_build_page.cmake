# Script mode: builds the page in UI into OUT with Vite (installing the locked npm packages
# first when they are missing), then touches STAMP.
if(NOT EXISTS ${UI}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY ${UI} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI} failed")
  endif()
endif()
# The maker's addresses are settings of the build; the page reads them as VITE_QUENWICK_*.
set(ENV{VITE_QUENWICK_SUPPORT_ADDRESS} "${SUPPORT_ADDRESS}")
set(ENV{VITE_QUENWICK_SITE_ADDRESS} "${SITE_ADDRESS}")
set(ENV{VITE_QUENWICK_DOWNLOAD_SITE_ADDRESS} "${DOWNLOAD_SITE_ADDRESS}")
# The product's version and identifier, from the top-level CMakeLists.
set(ENV{VITE_QUENWICK_VERSION} "${VERSION}")
set(ENV{VITE_QUENWICK_IDENTIFIER} "${IDENTIFIER}")
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${OUT} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The page didn't build")
endif()
file(TOUCH ${STAMP})
