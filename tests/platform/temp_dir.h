// Moved to tests/support/temp_dir.h; this name stays until every test uses that one.
#pragma once

#include "tests/support/temp_dir.h"

namespace platform_test {
using vq3test::ReadFile;
using vq3test::ScopedEnv;
using vq3test::TempDir;
}  // namespace platform_test
