#pragma once
// A label for text that changes on its own every second or so (the clock).
//
// On X11 the window's backing store hands its pixels to the server in shared memory,
// and before it paints over pixels it sent that way it waits for a round trip, in case
// the server is still reading them. A label repainted every second therefore wakes its
// thread twice a second: once for the timer and once for that reply. Where the window
// system is X11 this label is covered by a native window of its own, which gets its
// pixels in a plain put-image request that nothing has to wait for. The label itself
// stays an ordinary (alien) widget, so its siblings stay alien too: a native widget
// would make the toolkit give every sibling a native window. Anywhere else it is an
// ordinary label. Drawn into an image (grab, render) it looks the same either way.

#include <QImage>
#include <QLabel>
#include <QRect>
#include <QString>

class CDirectLabel : public QLabel {
    Q_OBJECT
public:
    explicit CDirectLabel(const QString& text, QWidget* parent = nullptr);
    ~CDirectLabel() override;

    // setText() that also repaints the native window (QLabel::setText() is not virtual).
    void SetText(const QString& text);
    // The parent's pixels under the label are kept from one paint to the next (a new
    // place or size takes them again): an owner whose background changes calls this.
    void RefreshBackdrop();
    // True while the label's pixels go straight to its own window.
    bool DrawsDirectly() const { return surface != nullptr; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;

    void MakeSurface();
    void PaintSurface(bool intoImage);
    bool PrepareWindow();
    void RenderFrame();
    void PutFrame();
    void StopDrawingDirectly();

    bool canDrawDirectly = false;
    Surface* surface = nullptr;
    bool surfaceQueued = false;
    unsigned graphicsContext = 0;
    QImage backdrop;  // the parent's pixels under the label
    QRect backdropPlace;
    QImage frame;  // the backdrop with the text, reused from tick to tick
};
