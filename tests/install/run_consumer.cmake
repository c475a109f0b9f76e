# cmake -P script: install, configure and build the consumer, run it.
cmake_minimum_required(VERSION 3.20)  # policies of the project, IN_LIST among them
file(REMOVE_RECURSE ${PREFIX} ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
foreach(header z3az/z3az.h z3az/image.h z3az/d3d9.h z3az/d3d9_runtime.h z3az/data_buffer.h z3az/types.h)
  if(NOT EXISTS ${PREFIX}/include/${header})
    message(FATAL_ERROR "not installed: include/${header}")
  endif()
endforeach()
set(options "")
if(TOOLCHAIN)
  list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")  # e.g. the 32-bit build
endif()
if(FLAGS)
  # Only when there are flags: an empty value would drop the toolchain's own.
  list(APPEND options "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX} ${options})
run(${CMAKE_COMMAND} --build ${WORK})
run(${EMULATOR} ${WORK}/consumer ${WORK}/shot.bmp)  # EMULATOR: qemu in a cross build
file(READ ${WORK}/shot.bmp head LIMIT 2)
if(NOT head STREQUAL "BM")
  message(FATAL_ERROR "the consumer's file is not a BMP file")
endif()

# --- pkg-config -------------------------------------------------------------
# The same program built by a compiler command line alone, with what
# `pkg-config --cflags --libs z3az` says for the installed prefix. In a cross
# build pkg-config looks only at the target's own package files, as when the
# project was configured.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed (scripts/setup.sh installs it)")
endif()
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
if(PKG_CONFIG_LIBDIR)
  set(ENV{PKG_CONFIG_LIBDIR} ${PKG_CONFIG_LIBDIR})
endif()

function(pkg_config out)
  execute_process(COMMAND ${PKG_CONFIG} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} failed (${status}):\n${text}\n${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The prefix written into the file is the one it was installed under.
pkg_config(prefix --variable=prefix z3az)
if(NOT prefix STREQUAL PREFIX)
  message(FATAL_ERROR "z3az.pc says prefix=${prefix}, but it was installed under ${PREFIX}")
endif()
pkg_config(version --modversion z3az)
file(STRINGS ${BUILD_DIR}/z3azConfigVersion.cmake package_version REGEX "PACKAGE_VERSION \"")
if(NOT package_version MATCHES "\"${version}\"")
  message(FATAL_ERROR "z3az.pc says version ${version}, the CMake package ${package_version}")
endif()

pkg_config(z3az_flags --cflags --libs z3az)
separate_arguments(z3az_flags UNIX_COMMAND "${z3az_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXXFLAGS} ${FLAGS}")
separate_arguments(ld_flags UNIX_COMMAND "${LDFLAGS} ${FLAGS}")
# The rpath lets the program find the libraries in the prefix when it runs,
# and the linker find those they need in turn.
run(${CXX} -std=c++20 ${cxx_flags} ${SOURCE}/main.cpp -o ${WORK}/consumer-pc ${ld_flags} ${z3az_flags}
    -Wl,-rpath,${PREFIX}/${LIBDIR})
run(${EMULATOR} ${WORK}/consumer-pc ${WORK}/shot-pc.bmp)
file(READ ${WORK}/shot-pc.bmp head LIMIT 2)
if(NOT head STREQUAL "BM")
  message(FATAL_ERROR "the pkg-config consumer's file is not a BMP file")
endif()

# The screenshot library, where it is built: a C program that calls it
# compiles and links with vandrop's flags (it is not run: it needs a window).
set(modules z3az)
if(EXISTS ${PREFIX}/${LIBDIR}/pkgconfig/vandrop.pc)
  list(APPEND modules vandrop)
  file(WRITE ${WORK}/vandrop_probe.c
    "#include <vandrop.h>\nint main(int argc, char** argv) {\n"
    "    (void)argv;\n    return argc > 1 ? SavePicture(0, 0, 0, 1, 1) : 0;\n}\n")
  pkg_config(vandrop_flags --cflags --libs vandrop)
  separate_arguments(vandrop_flags UNIX_COMMAND "${vandrop_flags}")
  separate_arguments(c_flags UNIX_COMMAND "${CFLAGS} ${FLAGS}")
  run(${CC} -std=c99 -Wall -Werror ${c_flags} ${WORK}/vandrop_probe.c -o ${WORK}/vandrop-probe ${ld_flags}
      ${vandrop_flags} -Wl,-rpath,${PREFIX}/${LIBDIR})
endif()

# For static linking every library the installed ones need must be named by
# the module itself or directly by one it lists in Requires.private (not only
# through what those pull in): each DT_NEEDED entry, other than the C and C++
# runtimes and the sanitizers', appears there as -lNAME. And the whole static
# closure resolves.
find_program(READELF readelf)
if(NOT READELF)
  message(FATAL_ERROR "readelf (binutils) is not installed")
endif()
set(libraries_z3az libz3az.so libz3az-platform.so)
set(libraries_vandrop libvandrop.so)
foreach(module ${modules})
  pkg_config(closure --static --libs ${module})
  pkg_config(private --print-requires-private ${module})
  string(REGEX REPLACE "[ \t]*[<>=!]+[ \t]*[^\n]*" "" private "${private}")  # the versions
  string(REPLACE "\n" ";" private "${private}")
  pkg_config(named --libs ${module} ${private})
  separate_arguments(named UNIX_COMMAND "${named}")
  foreach(library ${libraries_${module}})
    execute_process(COMMAND ${READELF} -d ${PREFIX}/${LIBDIR}/${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "readelf -d ${library} failed")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${dynamic}")
    if(NOT needed)
      message(FATAL_ERROR "readelf found no NEEDED entries in ${library}")
    endif()
    foreach(entry ${needed})
      if(entry MATCHES "\\[ld-")
        continue()  # the dynamic loader
      endif()
      if(NOT entry MATCHES "\\[lib(.+)\\.so(\\.[0-9]+)*\\]$")
        message(FATAL_ERROR "${library}: an unexpected NEEDED entry: ${entry}")
      endif()
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "^(c|m|dl|pthread|rt|stdc\\+\\+|c\\+\\+|gcc_s|asan|ubsan|lsan|tsan)$")
        continue()
      endif()
      if(NOT "-l${name}" IN_LIST named)
        message(FATAL_ERROR "${library} needs lib${name}, which neither ${module}.pc nor its Requires.private "
                            "(${private}) names: ${named}")
      endif()
    endforeach()
  endforeach()
endforeach()

# --- manual page and bash completion ------------------------------------------
execute_process(COMMAND man -M ${PREFIX}/${MANDIR} -w z3az OUTPUT_VARIABLE page RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT page STREQUAL "${PREFIX}/${MANDIR}/man1/z3az.1")
  message(FATAL_ERROR "man does not find the installed page z3az(1) in ${PREFIX}/${MANDIR}: '${page}'")
endif()
pkg_config(completion_data --variable=datadir bash-completion)
execute_process(
  COMMAND env XDG_DATA_DIRS=${PREFIX}/${DATADIR} bash -c
    "source \"$1\" && __load_completion z3az && complete -p z3az" bash
    ${completion_data}/bash-completion/bash_completion
  OUTPUT_VARIABLE loaded ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT loaded STREQUAL "complete -F _z3az z3az")
  message(FATAL_ERROR "bash-completion does not load the installed completion below ${PREFIX}/${DATADIR}: "
                      "'${loaded}' ${err}")
endif()
message(STATUS "consumers built against ${PREFIX} with CMake and with pkg-config; each saved a surface and a "
               "described picture, loaded one; pkg-config names every needed library; man and bash-completion "
               "find the tool's page and completion")
