#pragma once

#include <QString>

class QPlainTextEdit;

// The log view's two operations.
void append_log(QPlainTextEdit *logbox, const QString &line);
void clear_log(QPlainTextEdit *logbox);
