// How vq3upd-cli --identify tells what it found: lines, or one JSON object.
#pragma once

#include <cstdio>

#include "updater/core/identify.h"

namespace vq3cli {

int IdentifyExitCode(vq3::IdentifyResult result);
void PrintIdentification(FILE* out, bool json, const vq3::Identification& id, int exit_code);

}  // namespace vq3cli
