# Builds one static library per module of cmake/layers.txt. Each module links the
# modules of the layer below it (and through them everything lower) and the modules
# of its own layer that it names after "uses"; nothing else of the back end.
#
# Sets VORN_MODULES (in layer order, only those with files) and, per module,
# VORN_MODULE_LAYER_<m> and VORN_MODULE_HEADERS_<m>; the executables' entries (named
# after "entries") and the sources listed in VORN_OUTSIDE_MODULES (paths below the
# project's folder, built by a target of their own) are left out of every library.
# A pattern that is not a folder stops the configuration.
# The modules named in VORN_LOADED_MODULES are loaded at run time: they become
# object libraries compiled as position-independent code, from which the caller
# makes the loadable module (and tests link the objects directly).

set(VORN_LAYER_FILE ${PROJECT_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_LAYER_FILE})
file(STRINGS ${VORN_LAYER_FILE} vorn_layer_lines)

set(vorn_layer -1)
set(vorn_all_modules)
set(vorn_entries)
foreach(line IN LISTS vorn_layer_lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^layer +([a-z_]+)$")
    math(EXPR vorn_layer "${vorn_layer} + 1")
    set(VORN_LAYER_${vorn_layer}_MODULES)
  elseif(line MATCHES "^([a-z_]+): +(.*)$")
    set(module ${CMAKE_MATCH_1})
    set(rest "${CMAKE_MATCH_2}")
    set(uses)
    if(rest MATCHES "^(.*) uses (.*)$")
      set(rest "${CMAKE_MATCH_1}")
      string(REPLACE " " ";" uses "${CMAKE_MATCH_2}")
    endif()
    if(rest MATCHES "^(.*) entries (.*)$")
      set(rest "${CMAKE_MATCH_1}")
      string(REGEX REPLACE " +" ";" entries "${CMAKE_MATCH_2}")
      list(APPEND vorn_entries ${entries})
    endif()
    string(REGEX REPLACE " +" ";" patterns "${rest}")
    foreach(pattern IN LISTS patterns)
      if(NOT pattern MATCHES "^src/.+/$")
        message(FATAL_ERROR "cmake/layers.txt: ${module}'s pattern \"${pattern}\" is not a folder under src/")
      endif()
    endforeach()
    set(VORN_MODULE_PATTERNS_${module} ${patterns})
    set(VORN_MODULE_USES_${module} ${uses})
    set(VORN_MODULE_LAYER_${module} ${vorn_layer})
    list(APPEND VORN_LAYER_${vorn_layer}_MODULES ${module})
    list(APPEND vorn_all_modules ${module})
  else()
    message(FATAL_ERROR "cmake/layers.txt: cannot read \"${line}\"")
  endif()
endforeach()
set(vorn_layer_count ${vorn_layer})

# Each source file goes to the module with the longest matching pattern.
file(GLOB_RECURSE vorn_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.hpp)
foreach(file IN LISTS vorn_sources)
  set(best_module)
  set(best_length 0)
  foreach(module IN LISTS vorn_all_modules)
    foreach(pattern IN LISTS VORN_MODULE_PATTERNS_${module})
      string(LENGTH "${pattern}" length)
      set(hit FALSE)
      string(FIND "${file}" "${pattern}" at)
      if(at EQUAL 0)
        set(hit TRUE)
      endif()
      if(hit AND length GREATER best_length)
        set(best_module ${module})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  if(file IN_LIST vorn_entries OR file IN_LIST VORN_OUTSIDE_MODULES)
    continue()
  endif()
  if(NOT best_module)
    message(FATAL_ERROR "${file} belongs to no module of cmake/layers.txt")
  endif()
  if(file MATCHES "\\.cpp$")
    list(APPEND VORN_MODULE_SOURCES_${best_module} ${PROJECT_SOURCE_DIR}/${file})
  else()
    list(APPEND VORN_MODULE_HEADERS_${best_module} ${PROJECT_SOURCE_DIR}/${file})
  endif()
endforeach()

# One precompiled header for every module (the loaded ones are compiled differently
# and parse their own): the standard library and the JSON library, which most files
# include and which cost seconds to parse each time.
add_library(vorn_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(vorn_pch PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(vorn_pch PRIVATE ${VORN_PRECOMPILED_HEADERS})

include(${CMAKE_CURRENT_LIST_DIR}/unity.cmake)
# Eight: batches of four paid the precompiled header and the templates that files share
# twice as often, a fifth of the modules' compile time. (A new name, so build folders
# made with the old size of four take this one too.)
set(VORN_UNITY_SIZE 8 CACHE STRING "Source files of a module compiled together in one translation unit")
# A module's own size, where eight files make too heavy a unit: each command file
# instantiates its own wrappers, so their batches share little and eight took 40 s.
set(VORN_UNITY_SIZE_commands 4)
# Each of these costs as much as a batch.
# The file manager call includes GIO, whose macros stay out of other files.
set(VORN_UNITY_ALONE src/base/json_instances.cpp src/base/json_instances_ordered.cpp src/platform/file_manager.cpp)
set(VORN_MODULES)
set(vorn_below)  # the modules with files of the nearest lower layer that has any
foreach(layer RANGE 0 ${vorn_layer_count})
  set(this_layer)
  foreach(module IN LISTS VORN_LAYER_${layer}_MODULES)
    if(NOT VORN_MODULE_SOURCES_${module})
      continue()
    endif()
    set(size ${VORN_UNITY_SIZE})
    if(DEFINED VORN_UNITY_SIZE_${module})
      set(size ${VORN_UNITY_SIZE_${module}})
    endif()
    vorn_unity_sources(units vorn_${module} ${PROJECT_SOURCE_DIR}/src ${size} ${VORN_MODULE_SOURCES_${module}})
    if(module IN_LIST VORN_LOADED_MODULES)
      add_library(vorn_${module} OBJECT ${units})
      set_target_properties(vorn_${module} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      add_library(vorn_${module} STATIC ${units})
      target_precompile_headers(vorn_${module} REUSE_FROM vorn_pch)
    endif()
    target_include_directories(vorn_${module} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorn_${module} PUBLIC ${vorn_below})
    foreach(used IN LISTS VORN_MODULE_USES_${module})
      if(NOT VORN_MODULE_LAYER_${used} EQUAL layer)
        message(FATAL_ERROR "cmake/layers.txt: ${module} uses ${used}, which is not of its layer")
      endif()
      if(VORN_MODULE_SOURCES_${used})
        target_link_libraries(vorn_${module} PUBLIC vorn_${used})
      endif()
    endforeach()
    list(APPEND this_layer vorn_${module})
    list(APPEND VORN_MODULES ${module})
  endforeach()
  if(this_layer)
    set(vorn_below ${this_layer})
  endif()
endforeach()
