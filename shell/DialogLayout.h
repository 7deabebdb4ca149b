#pragma once
// Dialog templates on Qt: controls sit at their template rectangles, given in dialog
// units and turned into pixels from the dialog font's metrics the way Windows does it
// (x px = dlu * average char width / 4, y px = dlu * font height / 8). Each control
// keeps a numeric id (shown to inspection tools as the "calyxId" property) so language
// keys, tests and lookups can find it with ControlById.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>

class QKeyEvent;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr const char* CONTROL_ID_PROPERTY = "calyxId";

// "MS Shell Dlg" at `pointSize` points as Windows renders it at 96 dpi (8 pt -> 11 px),
// mapped to Liberation Sans/Arial with a CJK fallback.
QFont DialogFont(int pointSize = 8);

// The bold Arial of headings, level buttons and the password field (weight 600).
QFont BoldArial(int pixelSize);

// Windows dialog base units of a font: average width of the 52 Latin letters (rounded)
// and the font height, in pixels.
QSize DialogBaseUnits(const QFont& font);

// A template size in pixels for `font`, as DialogLayout::ToPixels gives it; for a
// dialog that is not made yet.
QSize TemplateSizeInPixels(const QFont& font, int width, int height);

class DialogLayout {
public:
    // Uses `dialog`'s metrics for `font`; also sets that font on the dialog.
    DialogLayout(QWidget* dialog, const QFont& font);
    explicit DialogLayout(QWidget* dialog, int pointSize = 8);

    QRect ToPixels(int x, int y, int width, int height) const;
    QSize ToPixels(int width, int height) const;
    int XToPixels(int dlu) const;
    int YToPixels(int dlu) const;

    // Parents `control` to the dialog, places it at the template rectangle and gives it
    // `id`. A combo box keeps its own closed height (the template height is that of
    // the dropped list). Returns the control.
    template <class Control>
    Control* Place(Control* control, int id, int x, int y, int width, int height) const {
        PlaceWidget(control, id, x, y, width, height);
        return control;
    }
    void PlaceWidget(QWidget* control, int id, int x, int y, int width, int height) const;

    // Fixes the dialog's client size to the template size.
    void SizeDialog(int width, int height) const;

    QWidget* Dialog() const { return dialog_; }
    QSize BaseUnits() const { return baseUnits_; }

private:
    QWidget* dialog_;
    QSize baseUnits_;
};

void SetControlId(QWidget* control, int id);
// The control's id, or 0 when it has none.
int ControlId(const QWidget* control);
// The descendant of `dialog` with that id (the nearest one), or nullptr.
QWidget* ControlById(QWidget* dialog, int id);
template <class Control>
Control* ControlById(QWidget* dialog, int id) {
    return qobject_cast<Control*>(ControlById(dialog, id));
}

// True for a key-down of Escape, Enter or Return.
bool IsEscapeOrEnter(const QKeyEvent* event);
// Swallows key-downs of Escape, Enter and Return in `dialog` and every widget inside
// it at the time of the call (call it once all controls exist), so the dialog closes
// only through its buttons or its close box. Dialogs it owns keep their keys.
void SwallowEscapeAndEnter(QWidget* dialog);
