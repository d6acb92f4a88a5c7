# The user interface: `npm run build` in ui/, then vorn_asset_gen writes the built files
# as a C++ table, so the executable carries its pages and needs no ui/ folder beside it.
#
# The table and its lookup (app/assets/assets.cpp) form vorn_assets, an object library
# outside the back end's libraries: only the executables that serve pages link it, so an
# edit to the interface relinks those and no other. One that reaches assets::find or
# assets::all without it fails to link, naming them.
# The build reruns when any source of the interface or its lock file changes.

find_program(VORN_NPM npm REQUIRED)
set(VORN_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(NOT EXISTS ${VORN_UI_DIR}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup first (it runs npm ci in ui/)")
endif()

add_executable(vorn_asset_gen ${PROJECT_SOURCE_DIR}/tools/asset_gen.cpp)
# It reads a few small pages: unoptimised, its regular expressions compile in half the time.
target_compile_options(vorn_asset_gen PRIVATE -O0)

file(GLOB_RECURSE VORN_UI_INPUTS CONFIGURE_DEPENDS
  ${VORN_UI_DIR}/src/*
  ${VORN_UI_DIR}/*.html
  ${VORN_UI_DIR}/package.json
  ${VORN_UI_DIR}/package-lock.json
  ${VORN_UI_DIR}/tsconfig.json
  ${VORN_UI_DIR}/vite.config.ts
  ${VORN_UI_DIR}/tools/*.mjs
  ${PROJECT_SOURCE_DIR}/docs/releases/*.md)
list(FILTER VORN_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

set(VORN_UI_DIST ${PROJECT_BINARY_DIR}/ui/dist)
set(VORN_ASSET_TABLE ${PROJECT_BINARY_DIR}/ui/asset_table.cpp)
add_custom_command(
  OUTPUT ${VORN_ASSET_TABLE}
  COMMAND ${VORN_NPM} run --silent build -- --outDir ${VORN_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND vorn_asset_gen ${VORN_UI_DIST} ${VORN_ASSET_TABLE}
  DEPENDS ${VORN_UI_INPUTS} vorn_asset_gen
  WORKING_DIRECTORY ${VORN_UI_DIR}
  COMMENT "Building the user interface"
  VERBATIM)
add_library(vorn_assets OBJECT ${VORN_ASSET_TABLE} ${PROJECT_SOURCE_DIR}/src/app/assets/assets.cpp)
target_include_directories(vorn_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
