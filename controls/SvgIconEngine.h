#pragma once
// An icon drawn from one of the program's SVG images at whatever size and scale it is
// asked for, without the toolkit's SVG icon plugin: loading that plugin, and the plugin
// reading each file once when the icon is made and again for every size, cost the first
// window a few milliseconds. Each file is read once per process and each size drawn
// once; icons of the same file share both.

#include <QIconEngine>
#include <QString>

class CSvgIconEngine : public QIconEngine {
public:
    explicit CSvgIconEngine(const QString& path);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;
    bool isNull() override;

private:
    QString path_;
};
