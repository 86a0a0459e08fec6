// Trace output: each text goes to the file named by VQ3_TRACE ("-" = stderr),
// appended and flushed before Trace returns; without the variable, nowhere.
#pragma once

#include <functional>

namespace platform {

// Every traced text also goes to the host's hook, if one is installed: the
// front ends show the engine's step texts from it. The hook runs on the
// tracing thread; a Trace from inside the hook reaches only the file.
using TraceHook = std::function<void(const char* text)>;
// nullptr (or an empty hook) removes it.
void SetTraceHook(TraceHook hook);

void Trace(const char* text);
// printf-style; the result is cut at 1023 characters.
void Tracef(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
