# The browser's own pages are carried inside the program. This file names every
# file that may be carried, in table order, and checks the page folders of the
# source tree against that list: a file there that is not on it stops the build,
# so nothing else can ever be served.
#
# Included from CMakeLists.txt it defines the list and the check. Run as a
# script (cmake -P) it also writes the table:
#   -DVORLEN_UI_ROOT=<source tree> -DVORLEN_UI_TABLE=<out .cpp> [-DVORLEN_UI_DIGESTS=<out .inc>]
# The table's bytes come in through the assembler's .incbin, so a large picture
# costs no compile time and the program never reads the file at run time.

cmake_policy(VERSION 3.25)

set(VORLEN_UI_FILE_NAMES
  chrome/approval.css
  chrome/approval.js
  chrome/chrome.css
  chrome/chrome.js
  chrome/index.html
  chrome/secret.css
  sidebar/chain.css
  sidebar/chain.js
  sidebar/index.html
  sidebar/sidebar.css
  sidebar/sidebar.js
  sidebar/wallet.css
  sidebar/wallet.js
  handle/handle.css
  handle/handle.js
  handle/index.html
  ui/base.css
  ui/kit.js
  ui/panel.css
  pages/newtab/horizon.jpg
  pages/newtab/index.html
  pages/newtab/newtab.css
  pages/newtab/newtab.js
  styles/grotesk.css
  styles/lowpower.css
  styles/newsprint.css
  styles/paper.css
  styles/phosphor.css
  styles/solarized.css
  styles/ostrand.css
  styles/unstyled.css
  styles/user-template.css
  assets/icon-256.png
  assets/icon.png)

set(VORLEN_UI_FOLDERS chrome sidebar handle ui pages styles assets)

# Sets `out_present` to the listed names whose files exist under `root`, in
# table order, and `out_files` to every file found in the page folders (for
# build dependencies). Stops with an error on a file that is not listed.
function(vorlen_ui_files root out_present out_files)
  set(found)
  foreach(folder IN LISTS VORLEN_UI_FOLDERS)
    file(GLOB_RECURSE in_folder LIST_DIRECTORIES false RELATIVE ${root} ${root}/${folder}/*)
    list(APPEND found ${in_folder})
  endforeach()
  set(stray ${found})
  list(REMOVE_ITEM stray ${VORLEN_UI_FILE_NAMES})
  if(stray)
    list(JOIN stray ", " stray_text)
    message(FATAL_ERROR "not an embedded interface file: ${stray_text} (under ${root}); "
      "only the names listed in embed_ui_files.cmake may live in the page folders")
  endif()
  set(present)
  set(paths)
  foreach(name IN LISTS VORLEN_UI_FILE_NAMES)
    if(name IN_LIST found)
      list(APPEND present ${name})
      list(APPEND paths ${root}/${name})
    endif()
  endforeach()
  set(${out_present} ${present} PARENT_SCOPE)
  set(${out_files} ${paths} PARENT_SCOPE)
endfunction()

# Escapes `text` for a double-quoted string of the given language.
function(vorlen_quote text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(vorlen_write_ui_table root table_path digests_path)
  vorlen_ui_files(${root} present paths)
  set(asm "")
  set(decls "")
  set(entries "")
  set(digests "")
  set(index 0)
  foreach(name IN LISTS present)
    set(path ${root}/${name})
    if(path MATCHES "[\n\r]")
      message(FATAL_ERROR "a line break in the path of ${path}")
    endif()
    file(SIZE ${path} size)
    file(SHA256 ${path} sha)
    # Quoted once for the assembler, then again for the C++ literal around it.
    vorlen_quote("${path}" asm_path)
    vorlen_quote("${asm_path}" asm_path)
    set(symbol vorlen_ui_file_${index})
    string(APPEND asm
      "    \".globl ${symbol}\\n\"\n"
      "    \".hidden ${symbol}\\n\"\n"
      "    \"${symbol}:\\n\"\n"
      "    \".incbin \\\"${asm_path}\\\"\\n\"\n"
      "    \".byte 0\\n\"\n")
    string(APPEND decls "extern \"C\" __attribute__((visibility(\"hidden\"))) const char ${symbol}[];\n")
    string(APPEND entries "    UiFile{\"${name}\", std::string_view{${symbol}, ${size}}},\n")
    string(APPEND digests "{\"${name}\", \"${sha}\"},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  list(LENGTH present count)

  set(text "// Written by the build from the page folders; do not edit.\n")
  string(APPEND text "#include <array>\n\n#include \"browser/src/embedded/ui_files.h\"\n\n")
  if(count GREATER 0)
    # A zero byte after each file keeps an empty file's label apart from the
    # next one; it is not part of the file.
    string(APPEND text "__asm__(\n    \".pushsection .rodata.vorlen_ui_files,\\\"a\\\"\\n\"\n${asm}    \".popsection\\n\");\n\n")
    string(APPEND text "${decls}\n")
  endif()
  string(APPEND text "namespace vorlen::browser {\n\nnamespace {\n\n")
  string(APPEND text "constinit const std::array<UiFile, ${count}> ui_files{{\n${entries}}};\n\n")
  string(APPEND text "} // namespace\n\nUiFileTable embedded_ui_files()\n{\n    return ui_files;\n}\n\n")
  string(APPEND text "} // namespace vorlen::browser\n")
  vorlen_write_if_changed(${table_path} "${text}")
  if(digests_path)
    vorlen_write_if_changed(${digests_path} "${digests}")
  endif()
endfunction()

# Leaves the file alone when its text is unchanged, so nothing rebuilds.
function(vorlen_write_if_changed path text)
  file(WRITE ${path}.new "${text}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT VORLEN_UI_ROOT OR NOT VORLEN_UI_TABLE)
    message(FATAL_ERROR "usage: cmake -DVORLEN_UI_ROOT=<source tree> -DVORLEN_UI_TABLE=<out .cpp> "
      "[-DVORLEN_UI_DIGESTS=<out .inc>] -P embed_ui_files.cmake")
  endif()
  vorlen_write_ui_table(${VORLEN_UI_ROOT} ${VORLEN_UI_TABLE} "${VORLEN_UI_DIGESTS}")
endif()
