/*
 * Splits a leading emoji off a button's text and paints it as an icon sized to the text's line
 * height. The size hints and the paint events both go through split_pictograph and icon_side, so
 * the room measured and the room painted agree; a change to one side needs the same change on the
 * other. Painting takes the style option, swaps text and icon in it, and lets the style draw the
 * control. The pixmaps come from pictograph_pixmap, which finds the ink on a large shared canvas,
 * and are kept in a cache that lives as long as the program.
 */
#include "pictograph_button.h"

#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace {

// Code points that extend an emoji already begun: variation selectors, the zero width joiner, the
// enclosing keycap, skin tones and tag characters. Their Unicode category is not Symbol_Other, so
// without this list a sequence would be cut in the middle.
bool continues_pictograph(char32_t c)
{
    return c == 0xFE0F || c == 0xFE0E || c == 0x200D || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF)
           || (c >= 0xE0020 && c <= 0xE007F);
}

// The icon's side: a line of the button's own font, emoji aside.
int icon_side(const QWidget *widget)
{
    return QFontMetrics(widget->font()).height();
}

// The option a button of either kind paints with: its text without the
// pictograph, the pictograph as its icon.
void use_pictograph_icon(const QWidget *widget, QStyleOptionButton &option)
{
    const PictographText split = split_pictograph(option.text);
    // The option stays as initStyleOption filled it, so a plain text paints like an ordinary
    // button.
    if (split.pictograph.isEmpty())
        return;
    option.text = split.rest;
    const int side = icon_side(widget);
    option.iconSize = QSize(side, side);
    // Drawn once for each look: a button repaints on every hover.
    static QHash<QString, QPixmap> drawn;
    // The pen colour matters for a font that draws its emoji in one colour, which then matches the
    // button's text.
    const QColor color = option.palette.color(QPalette::ButtonText);
    const qreal ratio = widget->devicePixelRatioF();
    // The key names everything the pixmap depends on. A new palette, font or screen scale
    // therefore gets a new entry instead of a stale picture; old entries stay.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(split.pictograph, widget->font().key(), color.name(QColor::HexArgb))
                            .arg(side)
                            .arg(ratio);
    auto found = drawn.constFind(key);
    // A null pixmap is stored too, so a font without the emoji is not asked again at the next
    // repaint.
    if (found == drawn.constEnd())
        found = drawn.insert(key, pictograph_pixmap(split.pictograph, widget->font(), color, side, ratio));
    option.icon = found->isNull() ? QIcon() : QIcon(*found);
}

} // namespace

// Takes the longest run from the start: the first code point must be a symbol, later ones may also
// be continuations. "▶️ Start" gives the two units of "▶️" and the rest " Start", its space
// included. Several emoji in a row end up together in the pictograph.
PictographText split_pictograph(const QString &text)
{
    qsizetype end = 0;
    bool first = true;
    while (end < text.size()) {
        char32_t c = text[end].unicode();
        qsizetype units = 1;
        // Most emoji lie outside the 16-bit range and take two UTF-16 units. An unpaired surrogate
        // is looked up as it stands, is no symbol and ends the run.
        if (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[end], text[end + 1]);
            units = 2;
        }
        const bool pictograph = QChar::category(c) == QChar::Symbol_Other;
        if (!(first ? pictograph : pictograph || continues_pictograph(c)))
            break;
        first = false;
        end += units;
    }
    return {text.left(end), text.mid(end)};
}

QPixmap pictograph_pixmap(const QString &pictograph, const QFont &font, const QColor &color, int side,
                          qreal device_pixel_ratio)
{
    // Drawn large, with room for a bitmap font that ignores the size asked for.
    QFont large = font;
    large.setPixelSize(64);
    // The baseline leaves 320 pixels above it and 64 below, and the origin leaves 32 to the left
    // for ink that reaches out of its box.
    const int canvas = 384, origin_x = 32, baseline = 320;
    // One canvas for every pictograph: a fresh 590 KB image each time cost
    // its pages' faults again, a good part of the window's first paint.
    static QImage image(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
    // The canvas still holds the previous pictograph, whose ink would otherwise count in the
    // bounds below.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(large);
        painter.setPen(color);
        painter.drawText(QPoint(origin_x, baseline), pictograph);
    }
    // Bounds start inside out so that the first inked pixel sets all four; right stays -1 when
    // nothing was drawn.
    int left = canvas, top = canvas, right = -1, bottom = -1;
    for (int y = 0; y < canvas; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < canvas; ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return {};
    // Device pixels: a side of 20 at ratio 1.5 gives 30. At least 1, so that the images below are
    // not empty.
    const int pixels = std::max(1, qRound(side * device_pixel_ratio));
    // The ink keeps its proportions: 80 by 40 becomes 30 by 15 in a square of 30, and is then
    // drawn 7 pixels down to sit in the middle.
    const QImage ink = image.copy(left, top, right - left + 1, bottom - top + 1)
                           .scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.drawImage((pixels - ink.width()) / 2, (pixels - ink.height()) / 2, ink);
    }
    QPixmap pixmap = QPixmap::fromImage(square);
    // Makes the 30 pixels count as 20 in layout again, so the icon is sharp on a scaled screen
    // without growing.
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    return pixmap;
}

PictographPushButton::PictographPushButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {}

QSize PictographPushButton::sizeHint() const
{
    // QPushButton's own measure, with the icon in place of the pictograph.
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    const PictographText split = split_pictograph(text());
    int width = 0, height = 0;
    if (!split.pictograph.isEmpty()) {
        // The icon's width plus a gap of 4: with a line height of 20 and a text 50 wide, the
        // contents are 74 wide. The style adds its margins and frame afterwards.
        width = icon_side(this) + 4;
        height = icon_side(this);
        option.iconSize = QSize(height, height);
    }
    // TextShowMnemonic keeps the "&" of a shortcut out of the measured width.
    const QSize text_size = QFontMetrics(font()).size(Qt::TextShowMnemonic, split.rest);
    width += text_size.width();
    height = std::max(height, text_size.height());
    option.rect.setSize(QSize(width, height));
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(width, height), this);
}

void PictographPushButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    use_pictograph_icon(this, option);
    painter.drawControl(QStyle::CE_PushButton, option);
}

PictographCheckBox::PictographCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent) {}

QSize PictographCheckBox::sizeHint() const
{
    // QCheckBox's own measure, with the icon in place of the pictograph.
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    const PictographText split = split_pictograph(text());
    // The empty rectangle sets no limit; the text's natural size is what counts. The style adds
    // the check mark's own room in sizeFromContents.
    QSize size = style()->itemTextRect(QFontMetrics(font()), QRect(), Qt::TextShowMnemonic, false, split.rest).size();
    if (!split.pictograph.isEmpty()) {
        const int side = icon_side(this);
        option.iconSize = QSize(side, side);
        size = QSize(size.width() + side + 4, std::max(size.height(), side));
    }
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, size, this);
}

void PictographCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    use_pictograph_icon(this, option);
    painter.drawControl(QStyle::CE_CheckBox, option);
}
