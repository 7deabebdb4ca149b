#include "controls/StaticBtn.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

CStaticBtn::CStaticBtn(QWidget* parent) : CStaticBtn(QString(), parent) {}

CStaticBtn::CStaticBtn(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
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
        if (!event->isAutoRepeat()) emit clicked();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CStaticBtn::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    update();
}

void CStaticBtn::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}

// The text is set again when the language changes; the accessible name follows it.
bool CStaticBtn::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    if (accessibleName() != text()) setAccessibleName(text());
    return handled;
}

void CStaticBtn::enterEvent(QEnterEvent* event) {
    SetHover(true);
    QLabel::enterEvent(event);
}

void CStaticBtn::mouseMoveEvent(QMouseEvent* event) {
    SetHover(true);
    QLabel::mouseMoveEvent(event);
}

void CStaticBtn::leaveEvent(QEvent* event) {
    SetHover(false);
    QLabel::leaveEvent(event);
}

void CStaticBtn::mousePressEvent(QMouseEvent* event) {
    pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void CStaticBtn::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click) emit clicked();
}
