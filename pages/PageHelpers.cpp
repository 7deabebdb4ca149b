#include "PageHelpers.h"

#include <QPalette>
#include <QWidget>

#include <cstdlib>
#include <string>

long LeadingInteger(const QString& text) {
    const std::string bytes = text.toStdString();
    return std::strtol(bytes.c_str(), nullptr, 10);
}

QString Hundredths(int value) { return QString::asprintf("%.2f", value / 100.0); }

void SetStaticColours(QWidget* control, const QBrush& background, const QColor& text) {
    QPalette colours = control->palette();
    colours.setBrush(QPalette::Window, background);
    colours.setColor(QPalette::WindowText, text);
    control->setPalette(colours);
    control->setAutoFillBackground(true);
}
