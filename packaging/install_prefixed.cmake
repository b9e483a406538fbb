# Runs when the project is installed (install(CODE) includes it), not when it is
# configured: the unit files name the programs where this installation puts them, and
# the logrotate file goes to the configuration folder of this installation's prefix.
# CPack installs into /usr whatever prefix the build was configured for, and
# `cmake --install --prefix` may name yet another one.
#
# In: DV_PART (dialvane or tarnwick), DV_PACKAGING (this folder), DV_STAGING (a folder
# of the build tree), and the GNUInstallDirs folders of the configuration, relative
# (CMAKE_INSTALL_BINDIR, CMAKE_INSTALL_DATAROOTDIR, CMAKE_INSTALL_SYSCONFDIR, ...).

include(GNUInstallDirs)

set(DV_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(DV_DOCDIR_DIALVANE "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/dialvane")
set(DV_DOCDIR_TARNWICK "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/tarnwick")

# A folder of this installation's own: several may run at once (the tests install
# while others package).
string(RANDOM LENGTH 16 staged)
set(staged "${DV_STAGING}/${staged}")
configure_file("${DV_PACKAGING}/systemd/${DV_PART}.service.in" "${staged}/${DV_PART}.service"
               @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${staged}/${DV_PART}.service")
file(REMOVE_RECURSE "${staged}")

if(DV_PART STREQUAL "tarnwick")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d" TYPE FILE
       FILES "${DV_PACKAGING}/logrotate/tarnwick")
endif()
