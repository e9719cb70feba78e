# The build itself: an edited form reaches every object that includes its
# header in one build. Read off Ninja's build file, the generator the scripts use.
if(CMAKE_GENERATOR MATCHES "Ninja")
  add_test(NAME build_forms
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_FILE=${CMAKE_BINARY_DIR}/build.ninja
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/formdependencies.cmake)
endif()
