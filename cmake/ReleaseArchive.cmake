# Makes the release archive from a build: the installed tree in a "Quillfen"
# folder, packed as a gzip tar, with its SHA-256 file beside it. The program
# loses its debug information but keeps its symbol table, which names its
# frames in crash reports.
#   cmake -DBUILD_DIR=... -DOUT_DIR=... -DARCHIVE=Quillfen-linux-x86_64.tar.gz [-DSTRIP=strip] -P ReleaseArchive.cmake
foreach(var BUILD_DIR OUT_DIR ARCHIVE)
  if(NOT ${var})
    message(FATAL_ERROR "ReleaseArchive.cmake needs -D${var}=...")
  endif()
endforeach()

set(stage ${OUT_DIR}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}/Quillfen
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing into ${stage} failed")
endif()
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-debug ${stage}/Quillfen/bin/quillfen RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "stripping the debug information failed")
  endif()
endif()

file(REMOVE ${OUT_DIR}/${ARCHIVE} ${OUT_DIR}/${ARCHIVE}.sha256)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT_DIR}/${ARCHIVE} --format=gnutar Quillfen
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing ${ARCHIVE} failed")
endif()
file(REMOVE_RECURSE ${stage})

# The form sha256sum writes: digest, two blanks, file name, line feed.
file(SHA256 ${OUT_DIR}/${ARCHIVE} digest)
file(WRITE ${OUT_DIR}/${ARCHIVE}.sha256 "${digest}  ${ARCHIVE}\n")
message(STATUS "Release: ${OUT_DIR}/${ARCHIVE} (sign it: see README)")
