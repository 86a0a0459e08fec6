# A whole 512 KB update against the paced simulator: wall time against the
# protocol's floor, and the host's processor time.
add_executable(bench_cmdlib_full_update cmdlib_full_update.cpp)
vq3_defaults(bench_cmdlib_full_update)
target_link_libraries(bench_cmdlib_full_update PRIVATE tpxcmd_loader orgsim_core)
add_dependencies(bench_cmdlib_full_update TPXCmd ZEPComm)
# The same update with the organizer's replies held as a USB serial adapter
# holds them (0, 4 and 16 ms), each against the protocol's floor.
add_executable(bench_update_reply_hold update_reply_hold.cpp)
vq3_defaults(bench_update_reply_hold)
target_link_libraries(bench_update_reply_hold PRIVATE tpxcmd_loader orgsim_core)
add_dependencies(bench_update_reply_hold TPXCmd ZEPComm)
