# Where the installed programs live.  Each program keeps its test logs
# ("data") and its settings ("config.txt") beside itself, so the programs get
# a folder of their own (QDX_INSTALL_PROGDIR, relative to the prefix) with a
# link in bin/.  A package turns "data" and "config.txt" in that folder into
# links to a writable place; see debian/.
set(QDX_INSTALL_PROGDIR "lib/qdx5120" CACHE STRING
  "Folder of the installed programs, relative to the installation prefix")

# Run paths.  A program or library of ours finds our libraries through its
# run path, and the run path names nothing but that folder, relative to the
# file itself ($ORIGIN): in the build the libraries lie beside the programs;
# installed, in the installation's library folder.  CMake's own way of
# changing a run path at installation pads the build's run path with empty
# entries to make room ("$ORIGIN::::"), and the loader reads an empty entry as
# the current folder, so these files are linked with their final run path
# (BUILD_WITH_INSTALL_RPATH) and a program's is changed at installation here.

# qdx_install_program(<target>): installs the program into QDX_INSTALL_PROGDIR,
# finding the libraries of the same installation, and links bin/<its file
# name> to it (component tools).
function(qdx_install_program target)
  file(RELATIVE_PATH to_libdir "/prefix/${QDX_INSTALL_PROGDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set(installed_rpath "$ORIGIN/${to_libdir}")
  # In the build: $ORIGIN, written as $ORIGIN/./. (the same folder) as long
  # as the installed run path, which takes its place in the same bytes.
  set(build_rpath "$ORIGIN")
  string(LENGTH "${installed_rpath}" wanted)
  string(LENGTH "${build_rpath}" length)
  while(length LESS wanted)
    string(APPEND build_rpath "/.")
    math(EXPR length "${length} + 2")
  endwhile()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_rpath}")
  install(TARGETS ${target} RUNTIME DESTINATION ${QDX_INSTALL_PROGDIR} COMPONENT tools)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  file(RELATIVE_PATH link_target "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${QDX_INSTALL_PROGDIR}/${name}")
  install(CODE "
    file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QDX_INSTALL_PROGDIR}/${name}\"
         OLD_RPATH \"${build_rpath}\" NEW_RPATH \"${installed_rpath}\")
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
    message(STATUS \"Installing: \${link} -> ${link_target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)" COMPONENT tools)
endfunction()

# qdx_bridge_first(<target> <folder>): the program <target> of the build's bin
# folder loads libCH365DLL.so.1 from <folder> (where a test double or a
# stand-in of the bridge is built) rather than the one beside it: its run path
# names that folder first, then its own, both relative to itself.  (CMake
# would compute the same entries but warn that two folders hold the bridge;
# LINK_FLAGS passes $ORIGIN to the linker as it is.)
function(qdx_bridge_first target folder)
  file(RELATIVE_PATH rel "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}" "${folder}")
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH TRUE)
  set_property(TARGET ${target} APPEND_STRING PROPERTY LINK_FLAGS " -Wl,-rpath,'$ORIGIN/${rel}:$ORIGIN'")
endfunction()
