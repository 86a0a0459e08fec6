# The organizer's parsers: frames from the line, and the messages it serves.
vq3_fuzz(fuzz_orgsim_frames orgsim_frames_fuzz.cpp)
target_link_libraries(fuzz_orgsim_frames PRIVATE orgsim_core)
# Each input runs the organizer through a dialogue, a thousand times the cost
# of a frame: its ctest run starts from the corpus a long session reached.
vq3_fuzz(fuzz_orgsim_organizer orgsim_organizer_fuzz.cpp
  SEED_ARCHIVE ${CMAKE_CURRENT_SOURCE_DIR}/seeds/orgsim_organizer.tar.gz RUNS 1500)
target_link_libraries(fuzz_orgsim_organizer PRIVATE orgsim_core)
