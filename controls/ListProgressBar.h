#pragma once
// The main window's progress bar for a running command list: a QProgressBar in the
// style's look whose new value is painted with the window's next update rather than at
// once, and whose pictures are kept, so that the same few steps of every poll cycle are
// drawn by the style only once.

#include <QProgressBar>
#include <QString>

class CListProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit CListProgressBar(QWidget* parent = nullptr);
    ~CListProgressBar() override;

    // setValue() without its immediate repaint: several notifications handled in one
    // pass of the event loop cost one paint, and an unchanged value none.
    void ShowValue(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString PictureKey() const;
};
