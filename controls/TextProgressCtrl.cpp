/*
 * Paints a progress bar from its own range, position and colours. SetPos turns the position into a
 * length in pixels and repaints at once if that differs from lastBarWidth; paintEvent works out
 * the split between bar and track afresh from the same fraction. A lastBarWidth of -1 means that
 * no length is known, which makes the next SetPos within the range repaint.
 */
#include "controls/TextProgressCtrl.h"

#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <cmath>
#include <cstdio>

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    const QPalette palette = this->palette();
    barColor = palette.color(QPalette::Active, QPalette::Highlight);
    trackColor = palette.color(QPalette::Active, QPalette::Base);
    // The text colours are the two fill colours swapped, so the text contrasts with whichever part
    // lies under it.
    textOnTrackColor = barColor;
    textOnBarColor = trackColor;
    setTextVisible(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

void CTextProgressCtrl::SetRange(int lowerValue, int upperValue) {
    lower = lowerValue;
    upper = upperValue;
}

void CTextProgressCtrl::SetBorder(bool on) {
    border = on;
    const int margin = on ? 1 : 0;
    setContentsMargins(margin, margin, margin, margin);
    lastBarWidth = -1;
    update();
}

double CTextProgressCtrl::Fraction() const {
    // Converting before subtracting avoids integer overflow. The result is not clamped: a position
    // outside the range gives less than 0 or more than 1.
    return (static_cast<double>(pos) - lower) / (static_cast<double>(upper) - lower);
}

int CTextProgressCtrl::BarLength() const {
    const QRect client = contentsRect();
    const double length = Fraction() * (IsVertical() ? client.height() : client.width());
    // An empty range divides by zero, and converting the resulting infinity or NaN to int would be
    // undefined.
    if (!std::isfinite(length)) return 0;
    return static_cast<int>(std::trunc(length));
}

int CTextProgressCtrl::SetPos(int newPos) {
    const int previous = pos;
    pos = newPos;
    const int length = BarLength();
    // On a bar 50 pixels wide with range 0 to 100, positions 10 and 11 both give length 5, so that
    // step just stores the position.
    if (length != lastBarWidth) {
        lastBarWidth = length;
        repaint();
    }
    return previous;
}

QString CTextProgressCtrl::Text() const {
    if (!overrideText.isEmpty()) return overrideText;
    char text[32];
    std::snprintf(text, sizeof text, "%0.0f%%", Fraction() * 100.0);
    return QString::fromLatin1(text);
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (border) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (lower >= upper) return;
    const double f = Fraction();
    const QRect client = contentsRect();
    QRect bar = client;
    QRect track = client;
    if (IsVertical()) {
        // Grows upward from the bottom edge (exclusive bottom as on Windows).
        const int bottom = client.top() + client.height();
        // With top 0, height 100 and a fraction of 0.25 the split is 75: the bar takes rows 75 to
        // 99 and the track 0 to 74. QRect's bottom is inclusive, hence the split - 1.
        const int split = bottom + static_cast<int>(std::trunc(-client.height() * f));
        bar.setTop(split);
        track.setBottom(split - 1);
    } else {
        const int split = client.left() + static_cast<int>(std::trunc(client.width() * f));
        bar.setRight(split - 1);
        track.setLeft(split);
    }
    // At 0% the bar is empty and at 100% the track is; isValid() skips the empty one.
    if (bar.isValid()) painter.fillRect(bar, barColor);
    if (track.isValid()) painter.fillRect(track, trackColor);
    if (!showText) return;
    const QString text = Text();
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    painter.setFont(font());
    // The text is laid out twice in the same client rectangle, so both passes line up, and each is
    // clipped to its own part.
    if (bar.isValid()) {
        painter.save();
        painter.setClipRect(bar);
        painter.setPen(textOnBarColor);
        painter.drawText(client, flags, text);
        painter.restore();
    }
    if (track.isValid()) {
        painter.setClipRect(track);
        painter.setPen(textOnTrackColor);
        painter.drawText(client, flags, text);
    }
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event) {
    QProgressBar::resizeEvent(event);
    lastBarWidth = -1;
}
