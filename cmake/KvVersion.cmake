# Run as a script at every build (cmake -DSOURCE_DIR=... -DBINARY_DIR=...
# -DBASE_VERSION=... -P KvVersion.cmake): finds the suite's version and writes
# kv_version.txt and kv_version.cpp, each only when its content changes, so an
# unchanged version rebuilds nothing.
#
# In a git checkout the version is `git describe`: a tag v1.2 three commits
# back with local changes gives 1.2+3.gabc1234.dirty; with no tag, the
# project's version and the commit (1.0+gabc1234). In a source archive made by
# `git archive`, packaging/version.txt carries the same text, filled in by git
# (export-subst in .gitattributes). Failing both, the project's version.
set(version "")
if(EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND git describe --tags --dirty --match "v[0-9]*"
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE described
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    execute_process(COMMAND git describe --always --dirty --abbrev=7
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE described
                    RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND described)
      set(described "v${BASE_VERSION}-g${described}")
    endif()
  endif()
  if(NOT failed AND described)
    set(version "${described}")
  endif()
endif()
if(NOT version AND EXISTS "${SOURCE_DIR}/packaging/version.txt")
  file(READ "${SOURCE_DIR}/packaging/version.txt" lines)
  string(REPLACE "\n" ";" lines "${lines}")
  # Line 1: the archive's describe text (empty without a tag); line 2: its commit.
  list(LENGTH lines count)
  if(count GREATER_EQUAL 2)
    list(GET lines 0 described)
    list(GET lines 1 commit)
    if(described MATCHES "^v[0-9]")
      set(version "${described}")
    elseif(commit MATCHES "^[0-9a-f]+$")
      set(version "v${BASE_VERSION}-g${commit}")
    endif()
  endif()
endif()
if(NOT version)
  set(version "v${BASE_VERSION}")
endif()

# v1.2-3-gabc1234-dirty -> 1.2+3.gabc1234.dirty: a Debian-friendly version
# that still sorts after 1.2 and before 1.3.
string(REGEX REPLACE "^v" "" version "${version}")
string(REGEX REPLACE "-g" "+g" version "${version}")
string(REGEX REPLACE "-([0-9]+)\\+g" "+\\1.g" version "${version}")
string(REPLACE "-" "." version "${version}")

function(write_if_changed path content)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()

write_if_changed("${BINARY_DIR}/kv_version.txt" "${version}\n")
write_if_changed("${BINARY_DIR}/kv_version.cpp"
  "// Written at build time by cmake/KvVersion.cmake.\n#include \"common/base/version.h\"\n\nconst char* kv::versionText() { return \"${version}\"; }\n")
