# ms_folder_library(NAME DEPS...): a static library of every .cpp file in the
# current folder (files ending in _posix.cpp / _win32.cpp are left to the folder).
function(ms_folder_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/*.cpp)
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN} PRIVATE ms_options)
endfunction()

# ms_folder_tests(NAME LIBS...): one GoogleTest binary of every *_test.cpp in
# the current folder.
function(ms_folder_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    ms_add_test(${name} SOURCES ${sources} LIBS ${ARGN} ms_test_support)
  endif()
endfunction()
