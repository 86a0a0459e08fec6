// How vq3upd-cli --identify tells what it found: lines, or one JSON object.
#pragma once

#include <cstdio>

#include "updater/core/workflow/identify.h"

namespace vq3cli {

int IdentifyExitCode(vq3::IdentifyResult result);
// The report goes to `out`; a failure's headline and detail to `err`, as an
// update's do, so that stdout carries only what was found. With `json` the
// objects that follow the start go to `out` whatever they say: "identify"
// (when an organizer answered), the headline as a "message", the "outcome".
void PrintIdentification(FILE* out, FILE* err, bool json, const vq3::Identification& id,
                         int exit_code);

}  // namespace vq3cli
