#pragma once
// What the program sets up on the desktop before its first window.
namespace corvane {

// Sessions without an icon theme of their own (a bare X server, offscreen) still get
// the freedesktop icons the windows name.
void ChooseIconTheme();

} // namespace corvane
