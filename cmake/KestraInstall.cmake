# Installing the system: the programs to bin/, libaxlink.so (with its soname
# version) with its header, pkg-config file and CMake package, and the
# programs' data (fonts, help pages) under share/kestra/ with the desktop
# entries. Every program and part is a component of its own, so that a test
# installs only what it needs: `cmake --install <build> --component library`.
#
# A program finds its data at "<its directory>/../share/kestra", so the
# programs and the data keep the fixed "bin" and "share" of a prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kestra_bin_dir bin)
set(kestra_data_dir share/kestra)

foreach(program kestra grafvue kslc comscan simctl)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${kestra_bin_dir} COMPONENT ${program})
  endif()
endforeach()

# The stand-in DSP tool chain: one program under the tools' names, beside the
# programs, where the build of an algorithm finds them when no tool chain is
# configured.
if(TARGET fake_dsptool)
  install(TARGETS fake_dsptool RUNTIME DESTINATION ${kestra_bin_dir} COMPONENT dsp_standin)
  foreach(tool cc21k easm21k elfloader vordex)
    install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink fake_dsptool
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kestra_bin_dir}/${tool}\")"
            COMPONENT dsp_standin)
  endforeach()
endif()

# What the install takes from the build tree, as one target: a build of it
# comes before `cmake --install` (scripts/demo builds it too), which copies
# and builds nothing itself.
add_custom_target(install_parts)
foreach(part kestra grafvue kslc comscan simctl fake_dsptool axlink kestra_fonts)
  if(TARGET ${part})
    add_dependencies(install_parts ${part})
  endif()
endforeach()

# The data the programs read at run time, and their desktop entries.
if(KESTRA_FONT_DIR)
  install(FILES ${KESTRA_FONT_DIR}/myFontm.bmm DESTINATION ${kestra_data_dir}/fonts COMPONENT data)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/resources/help)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/help/ DESTINATION ${kestra_data_dir}/help COMPONENT data)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kestra.desktop ${PROJECT_SOURCE_DIR}/resources/desktop/grafvue.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT data)

# The build tree looks like an installation to its programs: kestra/, grafvue/
# and kslc/ see "<build>/share/kestra" as bin/ sees share/kestra, holding links
# to the rendered fonts and the help pages.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/kestra)
if(KESTRA_FONT_DIR)
  file(CREATE_LINK ${KESTRA_FONT_DIR} ${CMAKE_BINARY_DIR}/share/kestra/fonts SYMBOLIC)
endif()
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/resources/help ${CMAKE_BINARY_DIR}/share/kestra/help SYMBOLIC)

# ... and the programs kestra starts lie beside it, as they do in bin/.
if(TARGET kestra)
  set(sibling_commands "")
  foreach(pair grafvue:grafvue kslc:kslc comscan:comscan cc21k:fake_dsptool easm21k:fake_dsptool
               elfloader:fake_dsptool vordex:fake_dsptool)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 target)
    if(TARGET ${target})
      list(APPEND sibling_commands COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}>
           $<TARGET_FILE_DIR:kestra>/${name})
    endif()
  endforeach()
  add_custom_target(kestra_siblings ${sibling_commands} VERBATIM)
  add_dependencies(kestra kestra_siblings)
endif()

# The library: libaxlink.so.<major> -> libaxlink.so.<version>, the header,
# "axlink.pc" and the package axlink::axlink for find_package(axlink).
if(TARGET axlink)
  set_target_properties(axlink PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(axlink INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS axlink EXPORT axlinkTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library)
  install(FILES ${PROJECT_SOURCE_DIR}/axlink/axlink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)

  set(axlink_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/axlink)
  install(EXPORT axlinkTargets NAMESPACE axlink:: DESTINATION ${axlink_cmake_dir} COMPONENT library)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/axlinkConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/axlinkConfig.cmake INSTALL_DESTINATION ${axlink_cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/axlinkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/axlinkConfig.cmake ${CMAKE_BINARY_DIR}/package/axlinkConfigVersion.cmake
          DESTINATION ${axlink_cmake_dir} COMPONENT library)

  # The pkg-config file names its prefix relative to its own directory, so it
  # holds for whatever prefix `cmake --install --prefix` is given.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${pc_dir}")
    set(AXLINK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    set(AXLINK_PC_PREFIX "\${pcfiledir}")
    string(REPLACE "/" ";" pc_parts "${pc_dir}")
    foreach(part ${pc_parts})
      string(APPEND AXLINK_PC_PREFIX "/..")
    endforeach()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/axlink.pc.in ${CMAKE_BINARY_DIR}/package/axlink.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/axlink.pc DESTINATION ${pc_dir} COMPONENT library)
endif()
