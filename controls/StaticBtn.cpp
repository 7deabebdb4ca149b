/*
 * Paints one line of text on a flat background and turns mouse, focus and key events into its look
 * and its click. Setters and event handlers change stored colours and flags and ask for an update;
 * paintEvent then picks the colours from those flags. Hover and selection are separate flags, so a
 * selected button stays hot after the mouse leaves.
 */
#include "controls/StaticBtn.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

CStaticBtn::CStaticBtn(QWidget* parent) : CStaticBtn(QString(), parent) {}

CStaticBtn::CStaticBtn(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // rect() before it draws the text.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

CStaticBtn::~CStaticBtn() = default;

void CStaticBtn::SetTextColor(const QColor& color) {
    normalTextColor = color;
    update();
}

void CStaticBtn::SetBkColor(const QColor& color) {
    normalBkColor = color;
    update();
}

void CStaticBtn::SetHotTextColor(const QColor& color) {
    hotTextColor = color;
    update();
}

void CStaticBtn::SetHotBkColor(const QColor& color) {
    hotBkColor = color;
    update();
}

void CStaticBtn::SetSelected(bool isSelected) {
    selected = isSelected;
    update();
}

void CStaticBtn::SetHover(bool isHover) {
    // Enter and every mouse move come through here, so an unchanged state must not cost a repaint.
    if (hover == isHover) return;
    hover = isHover;
    update();
}

void CStaticBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CurrentBkColor());
    painter.setPen(CurrentTextColor());
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.backgroundColor = CurrentBkColor();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CStaticBtn::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Accepting the press without the base class keeps the button from going down, so
        // releasing Space adds no second click. Repeats of a held key are swallowed: it clicks
        // once.
        if (!event->isAutoRepeat()) emit clicked();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CStaticBtn::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void CStaticBtn::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void CStaticBtn::enterEvent(QEnterEvent* event) {
    SetHover(true);
    QAbstractButton::enterEvent(event);
}

void CStaticBtn::mouseMoveEvent(QMouseEvent* event) {
    SetHover(true);
    QAbstractButton::mouseMoveEvent(event);
}

void CStaticBtn::leaveEvent(QEvent* event) {
    SetHover(false);
    QAbstractButton::leaveEvent(event);
}
