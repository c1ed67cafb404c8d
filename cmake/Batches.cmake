# Batched (unity) compilation: a target's .cpp files are compiled a few at a
# time, each batch one compilation unit that includes its files. The headers
# every file shares (Qt, QCoro, nlohmann, gtest) are then parsed and their
# templates instantiated once per batch instead of once per file, which is
# most of what a build of this tree costs.
#
# CMake's own UNITY_BUILD writes absolute paths into its batch files, so a
# clone in another folder misses the compiler cache for every batch. These
# batch files name their sources relative to the source root (found through
# an include directory, which the cache's base folder makes relative), so
# their content and the compiler's view of them do not depend on where the
# tree lies.
#
# Batches group the sorted files of one folder, so a one-file change rebuilds
# only its batch, and a new file only moves the batches of its own folder.
#
# Files of one batch share one scope: two files defining the same file-local
# name (in an anonymous namespace, static, a macro) cannot meet in a batch.
# The configure step reads the names each file defines at the start of a line
# and never puts two files defining one name into the same batch; a clash it
# misses (a name defined on an indented line, a using-directive that makes a
# name ambiguous) is a compile error naming both files: rename one of the two
# names, or re-run CMake after adding a definition to a file. -DTARNWICK_BATCH=OFF
# compiles every file on its own. A name that many files of one folder define
# for themselves (a shared constant, a rounding helper) leaves most of them in
# batches of one, each parsing the shared headers again: it belongs in a header.
#
# A file in a batch is not the compiler's main file, so GCC counts its
# anonymous-namespace types as ones a header could define twice, and warns
# (-Wsubobject-linkage) for every coroutine frame or test fixture class that
# holds one. Such a file puts its local names in an inline namespace named
# after the file instead: lookup works as for an anonymous one, and the types
# get names no other file uses. A lambda's type has no linkage at all, so a
# coroutine holds a lambda it keeps across a suspension (a local, or one
# passed within a co_await expression) in a std::function.
#
# A file stays out of the batches when it has compile settings of its own
# (definitions, options or include folders on the file), declares a Qt class
# of its own (moc must see it among the target's sources) or carries the
# source property TARNWICK_NO_BATCH.
option(TARNWICK_BATCH "Compile the sources of the big targets in batches of a few files" ON)
set(TARNWICK_BATCH_SIZE 8 CACHE STRING "Most .cpp files in one batch")

# The names a source file defines at the start of a line: types, aliases,
# macros, and the functions and variables that are not members of a class.
# Over-reporting only splits a batch; a name it misses is a compile error.
function(tarnwick_defined_names path out)
  # Read by hand rather than with file(STRINGS): a CMake list keeps a ";"
  # inside square brackets, so one line with an open "[" would swallow the
  # lines after it. Brackets become parentheses and ";" becomes "@" first.
  file(READ "${path}" text)
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE ";" "@" text "${text}")
  string(REPLACE "\n" ";" all "${text}")
  set(lines "")
  foreach(line IN LISTS all)
    if(line MATCHES "^([A-Za-z_]|# *define)")
      list(APPEND lines "${line}")
    endif()
  endforeach()
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^# *define +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(namespace|inline +namespace|using +namespace|template|extern +\\\"|return|public|private|protected|typedef +struct)[^A-Za-z0-9_]")
    elseif(line MATCHES "^(class|struct|union|enum|enum +class|enum +struct) +([A-Za-z_][A-Za-z0-9_]*)[^@]*$")
      # Forward declarations ("class QWidget;") declare nothing of the file's own.
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      list(APPEND names "${CMAKE_MATCH_1}")
    else()
      # A declaration: the name is the last word before the first "(", "=",
      # "{", ";" or "[", after a type; a qualified name ("Type::member")
      # defines something declared elsewhere.
      # Template arguments go first, innermost out, so a return type such
      # as "std::function<Task<Result>()>" hides no name behind its "(".
      set(bare "${line}")
      foreach(pass RANGE 4)
        string(REGEX REPLACE "<[^<>]*>" "" bare "${bare}")
      endforeach()
      string(REGEX MATCH "^[^(={@]*" head "${bare}")
      if(head MATCHES "[ *&]([A-Za-z_][A-Za-z0-9_:]*) *$")
        set(name "${CMAKE_MATCH_1}")
        # gtest's PrintTo and Qt's qHash are overloaded per type by design.
        if(NOT name MATCHES "::" AND NOT name MATCHES "^(const|constexpr|void|int|bool|double|auto|char|float|long|unsigned|operator|override|final|noexcept|PrintTo|qHash)$")
          list(APPEND names "${name}")
        endif()
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

#   tarnwick_batch_sources(<target> [SIZE n])
# Call in the folder that defines the target, after its sources are known.
function(tarnwick_batch_sources target)
  cmake_parse_arguments(ARG "" "SIZE" "" ${ARGN})
  if(NOT TARNWICK_BATCH)
    return()
  endif()
  set(size ${TARNWICK_BATCH_SIZE})
  if(ARG_SIZE)
    set(size ${ARG_SIZE})
  endif()
  if(size LESS 2)
    return()
  endif()

  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${target_dir}")
    # Generated files (resources, moc output) and files outside the tree.
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    string(FIND "${path}" "${CMAKE_SOURCE_DIR}/" in_tree)
    if(in_build EQUAL 0 OR NOT in_tree EQUAL 0)
      continue()
    endif()
    set(own_settings "")
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     TARNWICK_NO_BATCH GENERATED HEADER_FILE_ONLY)
      get_source_file_property(value "${path}" ${property})
      if(value)
        set(own_settings ${property})
      endif()
    endforeach()
    if(own_settings)
      continue()
    endif()
    # AUTOMOC finds a class declared in a .cpp only among the target's sources.
    file(STRINGS "${path}" moc_lines REGEX "^[ \t]*(Q_OBJECT|Q_GADGET|Q_NAMESPACE)|^#include \"[^\"]*\\.moc\"")
    if(moc_lines)
      continue()
    endif()
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${path}")
    string(MAKE_C_IDENTIFIER "${rel}" id)
    set(entry_${id} "${src}")
    get_filename_component(folder "${rel}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED files_${key})
      list(APPEND folders ${folder})
      set(files_${key} "")
    endif()
    list(APPEND files_${key} "${rel}")
  endforeach()

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(batch_files "")
  set(batched "")
  foreach(folder IN LISTS folders)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    set(files ${files_${key}})
    list(SORT files)
    list(LENGTH files count)
    if(count LESS 2)
      continue()
    endif()
    # The files whose names other files share go first (each then opens a
    # batch of its own), the rest fill in; each file joins the first batch
    # with room that defines none of its names.
    set(names_seen "")
    foreach(rel IN LISTS files)
      string(MAKE_C_IDENTIFIER "${rel}" id)
      tarnwick_defined_names("${CMAKE_SOURCE_DIR}/${rel}" names_${id})
      foreach(name IN LISTS names_${id})
        if(name IN_LIST names_seen)
          math(EXPR uses_${name} "${uses_${name}} + 1")
        else()
          list(APPEND names_seen "${name}")
          set(uses_${name} 1)
        endif()
      endforeach()
    endforeach()
    set(order "")
    foreach(rel IN LISTS files)
      string(MAKE_C_IDENTIFIER "${rel}" id)
      set(shared 0)
      foreach(name IN LISTS names_${id})
        math(EXPR shared "${shared} + ${uses_${name}} - 1")
      endforeach()
      math(EXPR rank "100000 - ${shared}")
      list(APPEND order "${rank}|${rel}")
    endforeach()
    foreach(name IN LISTS names_seen)
      unset(uses_${name})
    endforeach()
    list(SORT order)
    set(batches 0)
    foreach(entry IN LISTS order)
      string(REGEX REPLACE "^[0-9]+[|]" "" rel "${entry}")
      string(MAKE_C_IDENTIFIER "${rel}" id)
      set(names ${names_${id}})
      set(chosen "")
      if(batches GREATER 0)
        foreach(b RANGE 1 ${batches})
          list(LENGTH batch_${b}_files taken)
          if(NOT taken LESS size)
            continue()
          endif()
          set(clash OFF)
          foreach(name IN LISTS names)
            if(name IN_LIST batch_${b}_names)
              set(clash ON)
              break()
            endif()
          endforeach()
          if(NOT clash)
            set(chosen ${b})
            break()
          endif()
        endforeach()
      endif()
      if(NOT chosen)
        math(EXPR batches "${batches} + 1")
        set(chosen ${batches})
        set(batch_${chosen}_files "")
        set(batch_${chosen}_names "")
      endif()
      list(APPEND batch_${chosen}_files "${rel}")
      list(APPEND batch_${chosen}_names ${names})
    endforeach()
    foreach(b RANGE 1 ${batches})
      list(LENGTH batch_${b}_files taken)
      if(taken LESS 2)
        continue()   # a file alone compiles as itself
      endif()
      list(SORT batch_${b}_files)
      set(content "// Generated by cmake/Batches.cmake: one compilation unit for these files.\n")
      foreach(rel IN LISTS batch_${b}_files)
        string(APPEND content "#include \"${rel}\"\n")
        string(MAKE_C_IDENTIFIER "${rel}" id)
        list(APPEND batched "${entry_${id}}")
      endforeach()
      set(batch_file "${out_dir}/${key}_${b}.cpp")
      # Rewrite only on change, so a configure run does not rebuild every batch.
      set(previous "")
      if(EXISTS "${batch_file}")
        file(READ "${batch_file}" previous)
      endif()
      if(NOT previous STREQUAL content)
        file(WRITE "${batch_file}" "${content}")
      endif()
      list(APPEND batch_files "${batch_file}")
    endforeach()
  endforeach()
  # Batches of files that left the target or moved on.
  file(GLOB stale "${out_dir}/*.cpp")
  foreach(file IN LISTS stale)
    if(NOT file IN_LIST batch_files)
      file(REMOVE "${file}")
    endif()
  endforeach()
  if(NOT batch_files)
    return()
  endif()
  # The files leave the target's own list rather than being marked as
  # headers: a file property would hold for every target of the folder, and
  # another target may compile the same file on its own.
  get_target_property(sources ${target} SOURCES)
  list(REMOVE_ITEM sources ${batched})
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  set_source_files_properties(${batch_files} PROPERTIES
    SKIP_AUTOGEN ON INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}")
  target_sources(${target} PRIVATE ${batch_files})
endfunction()
