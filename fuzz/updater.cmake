# The application's settings file and device-information block.
vq3_fuzz(fuzz_updater_settings updater_settings_fuzz.cpp)
target_link_libraries(fuzz_updater_settings PRIVATE vq3upd_core)
