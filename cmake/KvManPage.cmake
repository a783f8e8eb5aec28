# Run as a script: writes OUTPUT (a gzipped section-1 manual page) from the
# --help and --version of PROGRAM with help2man. NAME is the page's one-line
# description. The windows print their help through the toolkit, which names
# the program by the path it was started with: the build folder's path is
# taken out of the page.
get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
get_filename_component(page "${OUTPUT}" NAME_WLE)
set(plain "${CMAKE_CURRENT_BINARY_DIR}/${page}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          ${HELP2MAN} --no-info --section=1 --name=${NAME} --output=${plain} ${PROGRAM}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
file(READ "${plain}" text)
string(REPLACE "${program_dir}/" "" text "${text}")
file(WRITE "${plain}" "${text}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed for ${plain}")
endif()
file(RENAME "${plain}.gz" "${OUTPUT}")
