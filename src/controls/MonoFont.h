#pragma once
// The font of texts whose columns must line up (the log pane, a fingerprint). The
// desktop's fixed font is not always what it claims: fontconfig may answer "monospace"
// with a family whose metrics flag says proportional, or with a proportional family when
// no monospaced one is installed. So fonts are judged by their glyphs' widths.
#include <QFont>

namespace corvane {

// Whether every printable ASCII character has the same advance in this font.
bool HasOneGlyphWidth(const QFont& font);

// `preferred` when its glyphs have one width, else the first installed family that has
// them (flagged fixed-pitch families first) at the same size; `preferred` when none has.
QFont MonospacedFont(const QFont& preferred);
// The same, starting from the desktop's fixed font.
QFont MonospacedFont();

} // namespace corvane
