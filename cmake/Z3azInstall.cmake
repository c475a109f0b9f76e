# Installs the host library, the platform library and the public headers,
# with a CMake package so that other projects can find_package(z3az).
include(CMakePackageConfigHelpers)

install(TARGETS z3az z3az_platform EXPORT z3azTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/z3az DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT z3azTargets NAMESPACE z3az:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/z3az)
file(WRITE ${CMAKE_BINARY_DIR}/z3azConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/z3azTargets.cmake\")\n")
configure_package_config_file(${CMAKE_BINARY_DIR}/z3azConfig.cmake.in
  ${CMAKE_BINARY_DIR}/z3azConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/z3az)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/z3azConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/z3azConfig.cmake ${CMAKE_BINARY_DIR}/z3azConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/z3az)

# pkg-config files beside the CMake package, for builds without CMake
# (Makefiles, Meson). The libraries are shared; Requires.private and
# Libs.private name what they link themselves, for static linking and for
# tools that follow a package's dependencies. The prefix written into a file
# is the one it is installed under, which `cmake --install --prefix` may
# change after configuring, so each file is configured in two steps: all but
# the prefix now, the prefix when it is installed.
set(Z3AZ_PC_REQUIRES_PRIVATE "libpng libjpeg zlib")
if(Z3AZ_GUI)
  string(APPEND Z3AZ_PC_REQUIRES_PRIVATE " x11 xcomposite gtk+-3.0")  # the window capture and dialogs
endif()
list(TRANSFORM CMAKE_DL_LIBS PREPEND "-l" OUTPUT_VARIABLE Z3AZ_PC_LIBS_PRIVATE)
list(JOIN Z3AZ_PC_LIBS_PRIVATE " " Z3AZ_PC_LIBS_PRIVATE)

function(z3az_install_pkgconfig name)
  set(PC_PREFIX "@PC_PREFIX@")  # left for the install step
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(template ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(file ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${name}.pc.in ${template} @ONLY)
  install(CODE "set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${template}\" \"${file}\" @ONLY)")
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

z3az_install_pkgconfig(z3az)
if(TARGET vandrop)
  z3az_install_pkgconfig(vandrop)
endif()
