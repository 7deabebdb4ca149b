#pragma once
// A label for text that changes on its own every second or so (the clock).
//
// On X11 the window's backing store hands its pixels to the server in shared memory,
// and before it paints over pixels it sent that way it waits for a round trip, in case
// the server is still reading them. A label repainted every second therefore wakes its
// thread twice a second: once for the timer and once for that reply. Where the window
// system is X11 this label has a native window of its own and sends its pixels inside a
// plain put-image request, which nothing has to wait for. Anywhere else, and whenever it
// is drawn into an image (grab, render), it paints as an ordinary label.

#include <QImage>
#include <QLabel>
#include <QString>

class CDirectLabel : public QLabel {
    Q_OBJECT
public:
    explicit CDirectLabel(const QString& text, QWidget* parent = nullptr);
    ~CDirectLabel() override;

    // True while repaints go straight to the label's own window.
    bool DrawsDirectly() const { return direct; }

protected:
    QPaintEngine* paintEngine() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool PrepareWindow();
    void RenderFrame();
    void PutFrame();
    void StopDrawingDirectly();

    bool direct = false;
    bool windowChecked = false;
    unsigned graphicsContext = 0;
    QImage frame;  // reused from tick to tick
};
