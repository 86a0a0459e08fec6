# The loader map and ROM image readers of the command library. The seeds are
# orgsim's sample kit (cmdlib_repro_files_seeds.sh), the dictionary the nine
# names: from nothing, the fuzzer hardly ever puts all nine into one map.
vq3_fuzz(fuzz_cmdlib_repro_files cmdlib_repro_files_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/cmdlib_repro_files
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/cmdlib_repro_files.dict)
target_link_libraries(fuzz_cmdlib_repro_files PRIVATE tpxcmd_core)
