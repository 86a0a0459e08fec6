# The application's readers: the settings file, the "ROM FILE" section and
# its match, and the device-information block.
# Their seeds are kits as Windows writes them: UTF-16 with its mark, CP932
# with the DOS end-of-file byte, a section longer than its buffer.
vq3_fuzz(fuzz_updater_settings updater_settings_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/updater_settings)
target_link_libraries(fuzz_updater_settings PRIVATE vq3upd_core)
vq3_fuzz(fuzz_updater_rom_lookup updater_rom_lookup_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/updater_rom_lookup
  SEED_ARCHIVE ${CMAKE_CURRENT_SOURCE_DIR}/seeds/updater_rom_lookup.tar.gz RUNS 2000)
target_link_libraries(fuzz_updater_rom_lookup PRIVATE vq3upd_core)
vq3_fuzz(fuzz_updater_device_record updater_device_record_fuzz.cpp)
target_link_libraries(fuzz_updater_device_record PRIVATE vq3upd_core)
# The terminal's JSON lines: written, read back, and taken by a station.
vq3_fuzz(fuzz_updater_json_lines updater_json_lines_fuzz.cpp)
target_link_libraries(fuzz_updater_json_lines PRIVATE vq3upd_cli_ui)
