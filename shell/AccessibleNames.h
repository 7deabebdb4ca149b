#pragma once
// Accessible names of a dialog's controls, for screen readers. A control with its own
// caption (a button, check box, radio button, page selector) is named by that caption,
// which Qt reads from the control itself. An edit, combo box, list, trackbar or progress
// bar has none: it is named by the static label beside it (left of it on its row, else
// just above it), made its buddy so Qt reads the label's current text. Controls with no
// label at all get a [String] key of their own.

#include <span>

class QWidget;

struct AccessibleKey {
    int id;
    const char* key;
};

// Pairs every uncaptioned direct child of `dialog` with its label (once; later calls
// keep the pairs) and names the `unlabelled` controls from the language file. Call it
// from ReloadTexts, so the named ones follow a language change.
void NameControls(QWidget* dialog, std::span<const AccessibleKey> unlabelled = {});

// The label paired with `control`, or nullptr.
QWidget* LabelOf(const QWidget* control);
