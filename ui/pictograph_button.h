#pragma once

#include <QCheckBox>
#include <QPixmap>
#include <QPushButton>
#include <QString>

// A button text's leading pictograph (an emoji with its modifiers) and the
// text after it; no pictograph when the text does not start with one.
struct PictographText
{
    QString pictograph;
    QString rest;
};
PictographText split_pictograph(const QString &text);

// The pictograph as the font draws it, cut to its ink and scaled to fit a
// square of `side` pixels; null when the font draws nothing for it. On the
// GUI thread only (as QPixmap), where its canvas is kept between calls.
QPixmap pictograph_pixmap(const QString &pictograph, const QFont &font, const QColor &color, int side,
                          qreal device_pixel_ratio);

// Buttons whose text starts with an emoji. The emoji is drawn as an icon as
// tall as a line of the text, the rest of the text beside it, so that the
// button's size follows the text's own font whatever the emoji font does: a
// colour font may draw it at its bitmap's size (under wine: 128 pixels) or
// not at all. text() is the whole text, emoji included.
class PictographPushButton : public QPushButton
{
public:
    PictographPushButton(const QString &text, QWidget *parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

class PictographCheckBox : public QCheckBox
{
public:
    PictographCheckBox(const QString &text, QWidget *parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
