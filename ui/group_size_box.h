#pragma once

#include <QSpinBox>
#include <QString>
#include <QValidator>

// The group-size box. Its arrows stay within its range, but what the user
// types is kept as typed, and stays on screen: a plain QSpinBox refuses
// "11" and puts its last value back on leaving focus, so the box would show
// 3 while the start button judges "1".
class GroupSizeSpinBox : public QSpinBox
{
public:
    explicit GroupSizeSpinBox(QWidget *parent = nullptr);

    // The text as the user last typed it, or the shown text after the
    // arrows or the program set a value.
    QString typed_text() const;
    // The box's own line edit, where the text is typed.
    using QSpinBox::lineEdit;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;
    void stepBy(int steps) override;

private:
    QString typed_;
    int last_value_ = value();
};
