# A 512 KB update by the vq3upd-cli program against the paced simulator: wall
# time against the protocol's floor, and the program's processor time.
add_executable(bench_updater_cli_update updater_cli_update.cpp)
vq3_defaults(bench_updater_cli_update)
target_link_libraries(bench_updater_cli_update PRIVATE orgsim_core vq3platform)
add_dependencies(bench_updater_cli_update vq3upd-cli TPXCmd ZEPComm)

# N such updates at once by one station run (4 unless given), beside one alone.
add_executable(bench_updater_station updater_station.cpp)
vq3_defaults(bench_updater_station)
target_link_libraries(bench_updater_station PRIVATE orgsim_core vq3platform)
add_dependencies(bench_updater_station vq3upd-cli TPXCmd ZEPComm)
