# Where the installed programs live.  Each program keeps its test logs
# ("data") and its settings ("config.txt") beside itself, so the programs get
# a folder of their own (QDX_INSTALL_PROGDIR, relative to the prefix) with a
# link in bin/.  A package turns "data" and "config.txt" in that folder into
# links to a writable place; see debian/.
set(QDX_INSTALL_PROGDIR "lib/qdx5120" CACHE STRING
  "Folder of the installed programs, relative to the installation prefix")

# qdx_install_program(<target>): installs the program into QDX_INSTALL_PROGDIR,
# finding the libraries of the same installation, and links bin/<its file
# name> to it.
function(qdx_install_program target)
  file(RELATIVE_PATH to_libdir "/prefix/${QDX_INSTALL_PROGDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
  install(TARGETS ${target} RUNTIME DESTINATION ${QDX_INSTALL_PROGDIR})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  file(RELATIVE_PATH link_target "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${QDX_INSTALL_PROGDIR}/${name}")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
    message(STATUS \"Installing: \${link} -> ${link_target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)")
endfunction()
