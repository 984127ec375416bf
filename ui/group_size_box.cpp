#include "group_size_box.h"

#include "input_checks.h"

#include <QLineEdit>

#include <algorithm>
#include <optional>

GroupSizeSpinBox::GroupSizeSpinBox(QWidget *parent) : QSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) { typed_ = text; });
    connect(this, &QSpinBox::valueChanged, this, [this](int value) {
        // Enter signals the value again, unchanged.
        if (value == last_value_)
            return;
        last_value_ = value;
        if (typed_.isNull() || parse_whole_number(typed_) == value)
            return;
        // The program set another value: it replaces what was typed, and
        // the text the box drew just before (still the typed one) with it.
        typed_.clear();
        if (lineEdit()->text() != QSpinBox::textFromValue(value))
            lineEdit()->setText(QSpinBox::textFromValue(value));
    });
}

QString GroupSizeSpinBox::typed_text() const
{
    return typed_.isNull() ? text() : typed_;
}

QValidator::State GroupSizeSpinBox::validate(QString &input, int &) const
{
    // Anything may be typed; the start button judges it.
    const std::optional<qint64> value = parse_whole_number(input);
    return value && *value >= minimum() && *value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

int GroupSizeSpinBox::valueFromText(const QString &text) const
{
    const std::optional<qint64> typed = parse_whole_number(text);
    return typed ? int(std::clamp<qint64>(*typed, minimum(), maximum())) : value();
}

QString GroupSizeSpinBox::textFromValue(int value) const
{
    // Whenever the box rewrites its text (on leaving focus, on Enter) it
    // asks for the text of its value, which the typed text then stays.
    if (!typed_.isNull() && value == this->value())
        return typed_;
    return QSpinBox::textFromValue(value);
}

void GroupSizeSpinBox::stepBy(int steps)
{
    typed_.clear();
    QSpinBox::stepBy(steps);
}
