#pragma once
// A label that shows one icon of an image list at x = 5, vertically centred, followed
// by its own text 2 pixels right of the icon. Without an image list it shows nothing.
// As a lamp it also says in words what its colour shows: the state text is its
// accessible description, so a screen reader does not depend on the colour.

#include <QColor>
#include <QLabel>

class CImageList;

class CImageStatic : public QLabel {
    Q_OBJECT
public:
    explicit CImageStatic(QWidget* parent = nullptr);
    ~CImageStatic() override;

    void SetImageList(const CImageList* list);  // not owned; no repaint
    void SetImage(int index);
    int GetImage() const { return imageIndex; }
    // The lamp's colour and the words for it, changed together.
    void SetState(int index, const QString& stateText);
    QString StateText() const { return accessibleDescription(); }
    // The background fill (the dialog's colour for this control).
    void SetBkColor(const QColor& color);
    // Under another control that takes its place for a while: it paints nothing, so the
    // window shows where that control leaves room, as if it were hidden. Unlike hiding,
    // this costs no look-up of the pointer on the window system.
    void SetCovered(bool on);
    bool Covered() const { return covered; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const CImageList* imageList = nullptr;
    int imageIndex = 0;
    QColor bkColor;
    bool covered = false;
};
