/*
 * Picks how the front end writes and prints its lines: JSON, plain unwrapped lines, or lines
 * wrapped to a terminal width that is reread after each resize unless tests fixed it.
 */
#include "updater/cli/terminal_writer.h"

#include <string_view>

#include "platform/outside_text.h"

namespace vq3cli {

// --json outranks everything else; a terminal with TERM=dumb gets plain lines, as a pipe does.
OutputMode ChooseOutputMode(bool json, bool is_terminal, const char* term) {
  if (json) return OutputMode::kJson;
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return is_terminal && !dumb ? OutputMode::kTerminal : OutputMode::kPlain;
}

TerminalWriter::TerminalWriter(OutputMode mode, FILE* out) : mode_(mode), out_(out) {
  if (mode_ == OutputMode::kTerminal) columns_ = TerminalColumns(fileno(out_));
}

void TerminalWriter::SetColumns(size_t columns) {
  columns_ = columns;
  columns_fixed_ = true;
}

size_t TerminalWriter::Columns() {
  // Columns set by SetColumns are never reread on a resize; a width of 0 falls back to
  // kDefaultColumns.
  if (!columns_fixed_ && TakeTerminalResize()) columns_ = TerminalColumns(fileno(out_));
  return columns_ == 0 ? kDefaultColumns : columns_;
}

size_t TerminalWriter::Width() {
  return UsableColumns(Columns());
}

void TerminalWriter::Lines(FILE* to, const std::string& raw) {
  // Every line of the front end comes here, and may quote outside text.
  const std::string text = platform::OutsideLines(raw);
  // Plain and JSON output are never wrapped: each text goes out whole with one newline.
  if (mode_ != OutputMode::kTerminal) {
    std::fprintf(to, "%s\n", text.c_str());
    return;
  }
  for (const std::string& line : WrapText(text, Width())) std::fprintf(to, "%s\n", line.c_str());
}

}  // namespace vq3cli
