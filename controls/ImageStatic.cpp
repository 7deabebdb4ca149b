#include "controls/ImageStatic.h"

#include <QAccessible>
#include <QPainter>

#include "controls/ImageList.h"

CImageStatic::CImageStatic(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    bkColor = palette().color(QPalette::Window);
}

CImageStatic::~CImageStatic() = default;

void CImageStatic::SetImageList(const CImageList* list) {
    imageList = list;
}

void CImageStatic::SetImage(int index) {
    // Set again with every answer while polling: an unchanged lamp costs no repaint.
    if (imageIndex == index) return;
    imageIndex = index;
    update();
}

void CImageStatic::SetState(int index, const QString& stateText) {
    SetImage(index);
    if (accessibleDescription() == stateText) return;
    setAccessibleDescription(stateText);
    // A screen reader reads the description again on this event, not by itself.
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void CImageStatic::SetBkColor(const QColor& color) {
    bkColor = color;
    update();
}

void CImageStatic::SetCovered(bool on) {
    if (covered == on) return;
    covered = on;
    update();
}

void CImageStatic::paintEvent(QPaintEvent*) {
    if (imageList == nullptr || covered) return;
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(client, bkColor);
    int iconWidth = 0;
    if (imageList->Has(imageIndex)) {
        const QSize icon = imageList->ImageSize();
        iconWidth = icon.width();
        // Integer halving: an 11-pixel label puts a 16-pixel icon at y = -2.
        imageList->Draw(painter, imageIndex, QPoint(5, (client.height() - icon.height()) / 2));
    }
    QRect textRect = client;
    textRect.setLeft(client.left() + iconWidth + 7);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}
