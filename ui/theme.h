#pragma once

#include <QString>

class QApplication;

// The program's dark palette on Qt's Fusion style, the same on every desktop.
void apply_dark_theme(QApplication &application);

// A push button's style in an accent colour, with its hover and pressed
// shades and a grey for when it is disabled.
QString accent_style(const char *color, const char *hover, const char *pressed);
