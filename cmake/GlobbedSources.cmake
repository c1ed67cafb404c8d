# Targets whose sources are globbed: when a file is added, the moc step must
# run again even though none of the files it already knew about changed
# (ninja only sees the old dependency list of that step). When the list
# changes, the step's stamp is removed so the next build reruns it.
function(tarnwick_track_globbed_sources target)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(JOIN "\n" content ${ARGN})
  set(previous "")
  if(EXISTS ${list_file})
    file(READ ${list_file} previous)
  endif()
  if(NOT previous STREQUAL content)
    file(WRITE ${list_file} "${content}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()
