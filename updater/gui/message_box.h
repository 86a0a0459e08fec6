// The application's modal message box: the desktop's style flags become
// icon and buttons, the answer comes back as the desktop's button id.
#pragma once

#include <QMessageBox>

#include <cstdint>
#include <functional>
#include <string>

namespace vq3gui {

// A seam for tests and pictures: when set, each box is built and shown as
// usual, then the hook answers it (and may look at it) instead of a person.
using MessageBoxHook = std::function<QMessageBox::StandardButton(QMessageBox& box)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Style: low four bits the buttons (0 OK, 1 OK/Cancel, 4 Yes/No, ...), next
// four the icon (0x10 stop, 0x20 question, 0x30 exclamation, 0x40
// information). `summary`, a plain sentence, is shown under the fixed text;
// `technical` behind the box's "Show Details..." button. Returns 1 OK,
// 2 Cancel, 6 Yes, 7 No (and 3, 4, 5 for Abort, Retry, Ignore).
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style,
                   const std::string& summary = {}, const std::string& technical = {});

}  // namespace vq3gui
