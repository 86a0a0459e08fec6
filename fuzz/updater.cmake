# The application's readers: the settings file, the "ROM FILE" section and
# its match, and the device-information block.
vq3_fuzz(fuzz_updater_settings updater_settings_fuzz.cpp)
target_link_libraries(fuzz_updater_settings PRIVATE vq3upd_core)
vq3_fuzz(fuzz_updater_rom_lookup updater_rom_lookup_fuzz.cpp)
target_link_libraries(fuzz_updater_rom_lookup PRIVATE vq3upd_core)
vq3_fuzz(fuzz_updater_device_record updater_device_record_fuzz.cpp)
target_link_libraries(fuzz_updater_device_record PRIVATE vq3upd_core)
# The terminal's JSON lines: written, read back, and taken by a station.
vq3_fuzz(fuzz_updater_json_lines updater_json_lines_fuzz.cpp)
target_link_libraries(fuzz_updater_json_lines PRIVATE vq3upd_cli_ui)
