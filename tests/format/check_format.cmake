# Every C++ file of ours is as .clang-format lays it out: a file that drifts
# fails with clang-format's own note of where. Usage:
#   cmake -DCLANG_FORMAT=... -DSOURCE_DIR=... -P check_format.cmake
set(files)
foreach(folder bench host render resources scene tests tools)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  list(APPEND files ${found})
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ files under ${SOURCE_DIR}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-format would change the files above (run clang-format -i on them)")
endif()
