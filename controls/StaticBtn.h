#pragma once
// A flat coloured text that acts as a button: normal colours, and hot colours while the
// mouse is over it or while it is the selected one. A click emits clicked() (the
// dialog's page switch); the cursor is a pointing hand over it. It takes keyboard focus
// as a push button does (Tab, a click) and Space, Enter or Return press it; the focused
// one shows a dotted focus frame. Assistive tools see a button named by its text.
//
// A button, not a QLabel: a label that takes focus lays its text out as a rich-text
// document at every change, which this widget, painting its own text, never uses.

#include <QAbstractButton>
#include <QColor>

class CStaticBtn : public QAbstractButton {
    Q_OBJECT
public:
    explicit CStaticBtn(QWidget* parent = nullptr);
    CStaticBtn(const QString& text, QWidget* parent = nullptr);
    ~CStaticBtn() override;

    void SetTextColor(const QColor& color);
    void SetBkColor(const QColor& color);
    void SetHotTextColor(const QColor& color);
    void SetHotBkColor(const QColor& color);
    void SetSelected(bool isSelected);

    bool IsSelected() const { return selected; }
    bool IsHover() const { return hover; }
    bool IsHot() const { return hover || selected; }
    QColor CurrentTextColor() const { return IsHot() ? hotTextColor : normalTextColor; }
    QColor CurrentBkColor() const { return IsHot() ? hotBkColor : normalBkColor; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void SetHover(bool isHover);

    QColor normalTextColor{0, 0, 0};
    QColor normalBkColor{255, 255, 255};
    QColor hotTextColor{0, 0, 0};
    QColor hotBkColor{255, 255, 255};
    bool hover = false;
    bool selected = false;
};
