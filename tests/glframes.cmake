# The main job's GL program drawn three ways: the default, with NOGLPRIMITIVE and from
# display lists; each run must succeed and every screen equal the default's.
foreach(way default no-ring lists)
  set(option "")
  if(NOT way STREQUAL "default")
    set(option "--${way}")
  endif()
  execute_process(COMMAND ${QXRUN} --gl ${option} --out ${OUT}/gl-${way}.png RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qxrun --gl ${option} failed (${rc})")
  endif()
endforeach()
foreach(way no-ring lists)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/gl-default.png ${OUT}/gl-${way}.png
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the --${way} screen differs from the default's")
  endif()
endforeach()
