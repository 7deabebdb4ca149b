#pragma once
// A flat text label that acts as a coloured button: normal colours, and hot colours
// while the mouse is over it or while it is the selected one. A click emits clicked()
// (the dialog's page switch); the cursor is a pointing hand over it. It takes keyboard
// focus as a push button does (Tab, a click) and Space, Enter or Return press it; the
// focused one shows a dotted focus frame. Its accessible name is its text.

#include <QColor>
#include <QLabel>

class CStaticBtn : public QLabel {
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

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void SetHover(bool isHover);

    QColor normalTextColor{0, 0, 0};
    QColor normalBkColor{255, 255, 255};
    QColor hotTextColor{0, 0, 0};
    QColor hotBkColor{255, 255, 255};
    bool hover = false;
    bool selected = false;
    bool pressed = false;
};
