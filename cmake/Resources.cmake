# Builds the browser assets into the executable with the assembler's .incbin: res/ (page template,
# renderer, styles, icons) and the grid library from node_modules. Each asset becomes an entry of
# web::resources(), looked up by its URL path under /res/.
set(EQUIPREG_GRID_DIR ${CMAKE_SOURCE_DIR}/node_modules/slickgrid/dist)
file(GLOB EQUIPREG_RES_FILES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/res/*.html ${CMAKE_SOURCE_DIR}/res/*.css ${CMAKE_SOURCE_DIR}/res/js/*.js
     ${CMAKE_SOURCE_DIR}/res/icons/*.jpg)
list(SORT EQUIPREG_RES_FILES)
set(EQUIPREG_ASSETS)
foreach(f ${EQUIPREG_RES_FILES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/res ${f})
  list(APPEND EQUIPREG_ASSETS "${rel}|${f}")
endforeach()
if(NOT EXISTS ${EQUIPREG_GRID_DIR}/browser/slick.grid.js)
  message(FATAL_ERROR "slickgrid is missing: run scripts/setup.sh (npm ci) first")
endif()
list(APPEND EQUIPREG_ASSETS "lib/slick.core.js|${EQUIPREG_GRID_DIR}/browser/slick.core.js"
     "lib/slick.interactions.js|${EQUIPREG_GRID_DIR}/browser/slick.interactions.js"
     "lib/slick.grid.js|${EQUIPREG_GRID_DIR}/browser/slick.grid.js"
     "lib/slick.grid.css|${EQUIPREG_GRID_DIR}/styles/css/slick.grid.css")

set(asm "")
set(table "")
set(i 0)
set(deps)
foreach(entry ${EQUIPREG_ASSETS})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 rel)
  list(GET parts 1 path)
  list(APPEND deps ${path})
  string(APPEND asm "  .section .rodata\n  .balign 16\n  .global equipreg_res_${i}\nequipreg_res_${i}:\n  .incbin \"${path}\"\n  .global equipreg_res_${i}_end\nequipreg_res_${i}_end:\n")
  string(APPEND table "extern \"C\" const char equipreg_res_${i}[];\nextern \"C\" const char equipreg_res_${i}_end[];\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "  .section .note.GNU-stack,\"\",@progbits\n")
set(list_src "")
set(j 0)
foreach(entry ${EQUIPREG_ASSETS})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 rel)
  string(APPEND list_src "      {\"${rel}\", std::string_view(equipreg_res_${j}, static_cast<std::size_t>(equipreg_res_${j}_end - equipreg_res_${j}))},\n")
  math(EXPR j "${j} + 1")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/generated/resources.S.in "${asm}")
configure_file(${CMAKE_BINARY_DIR}/generated/resources.S.in ${CMAKE_BINARY_DIR}/generated/resources.S COPYONLY)
file(WRITE ${CMAKE_BINARY_DIR}/generated/resources.cpp.in
     "#include \"web/http/Resources.h\"\n${table}\nnamespace web {\nconst std::map<std::string, std::string_view> &resources() {\n  static const std::map<std::string, std::string_view> all{\n${list_src}  };\n  return all;\n}\n} // namespace web\n")
configure_file(${CMAKE_BINARY_DIR}/generated/resources.cpp.in ${CMAKE_BINARY_DIR}/generated/resources.cpp COPYONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/resources.S PROPERTIES OBJECT_DEPENDS "${deps}")
set(EQUIPREG_RESOURCE_SOURCES ${CMAKE_BINARY_DIR}/generated/resources.S ${CMAKE_BINARY_DIR}/generated/resources.cpp)
