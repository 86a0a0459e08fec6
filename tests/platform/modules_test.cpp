/*
 * Checks the module helpers against the test's own build: the program folder, the folder of the
 * loaded platform library, loading a library from a list of folders, resolving symbols in it, and
 * the error text when no folder has it. Null handles and an empty folder list are covered too.
 */
#include "platform/modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/trace.h"

namespace platform {
namespace {

TEST(Modules, ProgramAndLibraryFoldersAreTheOutputFolder) {
  const std::string program = ProgramDirectory();
  EXPECT_FALSE(program.empty());
  EXPECT_NE(program.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(program + "/test_platform"));
  // The platform library lands beside the programs.
  EXPECT_EQ(ModuleDirectory(reinterpret_cast<const void*>(&Trace)), program);
  EXPECT_EQ(ModuleDirectory(nullptr), "");
}

TEST(Modules, LoadsFromTheFirstFolderThatHasIt) {
  const Expected<void*> loaded =
      LoadModule("libvq3platform.so", {"/nonexistent-folder", ProgramDirectory()});
  ASSERT_TRUE(loaded) << loaded.error();
  void* module = *loaded;
  ASSERT_NE(module, nullptr);
  // The same library the test links: the symbol is the one already loaded.
  EXPECT_EQ(ResolveSymbol(module, "_ZN8platform5TraceEPKc"), reinterpret_cast<void*>(&Trace));
  EXPECT_EQ(ResolveSymbol(module, "NoSuchEntryPoint"), nullptr);
  UnloadModule(module);
}

TEST(Modules, FailureSaysWhatWentWrongInEachFolder) {
  const Expected<void*> missing = LoadModule("libZEPComm-missing.so", {"/nowhere-a", "/nowhere-b"});
  ASSERT_FALSE(missing);
  const std::string& error = missing.error();
  EXPECT_NE(error.find("/nowhere-a/libZEPComm-missing.so"), std::string::npos) << error;
  EXPECT_NE(error.find("/nowhere-b/libZEPComm-missing.so"), std::string::npos) << error;
  const Expected<void*> nowhere = LoadModule("x.so", {});
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().empty());
  EXPECT_EQ(ResolveSymbol(nullptr, "x"), nullptr);
  UnloadModule(nullptr);
}

}  // namespace
}  // namespace platform
