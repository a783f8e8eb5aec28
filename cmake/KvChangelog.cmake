# Run as a script: writes OUTPUT, the package's gzipped Debian changelog, from
# packaging/changelog.in with the version in VERSION_FILE and the date of the
# sources' last commit (the build's date outside a git checkout).
file(STRINGS "${VERSION_FILE}" KV_VERSION LIMIT_COUNT 1)
execute_process(COMMAND git log -1 --format=%aD WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE KV_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR NOT KV_DATE)
  execute_process(COMMAND date -R OUTPUT_VARIABLE KV_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
get_filename_component(plain "${OUTPUT}" NAME_WLE)
set(plain "${CMAKE_CURRENT_BINARY_DIR}/${plain}")
configure_file("${SOURCE_DIR}/packaging/changelog.in" "${plain}" @ONLY)
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed for ${plain}")
endif()
file(RENAME "${plain}.gz" "${OUTPUT}")
