# The recording GL layer (support/recgl/RecordingGL.h): GL 1.1 bodies and GLEW's extension entry
# points generated from the registry's gl.xml by the server's generator, with the server's GLEW loader
# and its window layer with a swap that is recorded, as one object library. A program links it instead of velmor_renderer_null (both
# define the GL 1.1 commands). Included by the tests and the benchmarks; defined once.
if(NOT TARGET velmor_recording_gl)
  set(GLEW_USE_STATIC_LIBS ON)
  find_package(GLEW REQUIRED)
  set(_recgl_dir ${PROJECT_SOURCE_DIR}/tests/support/recgl)
  set(_recgl_bodies ${CMAKE_CURRENT_BINARY_DIR}/RecordingGLBodies.cpp)
  add_custom_command(OUTPUT ${_recgl_bodies}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/src/renderer/null/gen_gl11.py ${VELMOR_GL_XML} ${_recgl_bodies}
            --record ${_recgl_dir}/extension-commands.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/src/renderer/null/gen_gl11.py ${VELMOR_GL_XML} ${_recgl_dir}/extension-commands.txt
    VERBATIM)
  add_library(velmor_recording_gl OBJECT ${_recgl_dir}/RecordingGL.cpp ${_recgl_bodies}
    ${_recgl_dir}/RecordingWindowLayer.cpp ${PROJECT_SOURCE_DIR}/src/renderer/null/NullWindowLayer.cpp
    ${PROJECT_SOURCE_DIR}/src/renderer/null/NullGLLoader.cpp)
  target_include_directories(velmor_recording_gl PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(velmor_recording_gl PUBLIC GLEW::glew_s velmor_lib)
  if(VELMOR_FUZZ)
    target_compile_options(velmor_recording_gl PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endif()
