#include "controls/StaticBtn.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

CStaticBtn::CStaticBtn(QWidget* parent) : CStaticBtn(QString(), parent) {}

CStaticBtn::CStaticBtn(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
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
