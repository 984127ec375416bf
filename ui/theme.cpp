/*
 * Gives the application a dark look in two ways: one function sets a palette for every widget, the
 * other builds a style sheet that a single button can wear over it.
 */
#include "theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

void apply_dark_theme(QApplication &application)
{
    // Fusion paints from the palette, where a native style may ignore parts of it. The application
    // takes ownership of the created style.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    const QColor window(0x22, 0x25, 0x2b), base(0x1a, 0x1c, 0x21), text(0xe6, 0xe6, 0xe6);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x30, 0x34, 0x3b));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x37, 0x5a, 0x7f));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8f, 0x98));
    // The calls above name no colour group and so set all of them, Disabled included; this loop
    // has to come after them or its grey would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7f, 0x88));
    application.setPalette(dark);
}

QString accent_style(const char *color, const char *hover, const char *pressed)
{
    // One arg() call with three strings fills %1 to %3 in a single pass.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 4px;"
                          " padding: 6px 14px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; }"
                          "QPushButton:disabled { background-color: #3a3f47; color: #8a8f98; }")
        .arg(QLatin1String(color), QLatin1String(hover), QLatin1String(pressed));
}
