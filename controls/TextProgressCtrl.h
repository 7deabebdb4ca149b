#pragma once
// A progress bar that paints itself: the filled bar, the remaining track and a centred
// percentage whose colour inverts where it crosses the bar's edge. It keeps its own
// range and position; QProgressBar's are not used.

#include <QColor>
#include <QProgressBar>
#include <QString>

class CTextProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr);
    ~CTextProgressCtrl() override;

    void SetRange(int lowerValue, int upperValue);  // no repaint
    // A one-pixel window border in the frame colour; the bar and the text fill the client
    // area inside it.
    void SetBorder(bool on);
    bool HasBorder() const { return border; }
    // Stores the position; repaints at once when the bar length in pixels changed.
    // Returns the previous position.
    int SetPos(int newPos);
    int GetPos() const { return pos; }
    int LastBarWidth() const { return lastBarWidth; }
    bool IsVertical() const { return orientation() == Qt::Vertical; }

    // The percentage (or the override) as painted.
    QString Text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int BarLength() const;
    double Fraction() const;

    int pos = 0;
    int upper = 100;
    int lower = 0;
    QString overrideText;
    bool showText = true;
    bool border = false;
    int lastBarWidth = -1;
    QColor barColor;
    QColor trackColor;
    QColor textOnTrackColor;
    QColor textOnBarColor;
};
