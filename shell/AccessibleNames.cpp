#include "shell/AccessibleNames.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <limits>

#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"

namespace {

bool NeedsLabel(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QProgressBar*>(widget) != nullptr;
}

// A plain static text with an id: not a lamp, selector or picture. Value displays are
// still empty when the pairs are made (the end of the first ReloadTexts).
bool IsCaptionLabel(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label != nullptr && label->metaObject() == &QLabel::staticMetaObject &&
           ControlId(label) != 0 && !label->text().isEmpty();
}

bool SameRow(const QRect& label, const QRect& control) {
    return label.contains(label.center().x(), control.center().y()) &&
           control.contains(control.center().x(), label.center().y());
}

bool Overlaps(int a0, int a1, int b0, int b1) {
    return a0 <= b1 && b0 <= a1;
}

// The nearest caption label that ends left of the control on its row; failing that, the
// nearest one that ends above it and shares some of its width.
QLabel* FindLabel(const QWidget* control, const QList<QLabel*>& labels) {
    const QRect at = control->geometry();
    QLabel* left = nullptr;
    QLabel* above = nullptr;
    int aboveHeight = 0;
    int leftGap = std::numeric_limits<int>::max();
    int aboveGap = std::numeric_limits<int>::max();
    for (QLabel* label : labels) {
        const QRect rect = label->geometry();
        if (rect.left() < at.left() && rect.right() <= at.left() + 2 && SameRow(rect, at)) {
            const int gap = at.left() - rect.right();
            if (gap < leftGap) {
                leftGap = gap;
                left = label;
            }
        } else if (rect.bottom() <= at.top() + 2 &&
                   Overlaps(rect.left(), rect.right(), at.left(), at.right())) {
            const int gap = at.top() - rect.bottom();
            if (gap < aboveGap) {
                aboveGap = gap;
                above = label;
                aboveHeight = rect.height();
            }
        }
    }
    if (left != nullptr) return left;
    // A label more than its own height above belongs to something else.
    return above != nullptr && aboveGap <= aboveHeight ? above : nullptr;
}

}  // namespace

void NameControls(QWidget* dialog, std::span<const AccessibleKey> unlabelled) {
    const QList<QWidget*> children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QList<QLabel*> labels;
    for (QWidget* child : children)
        if (IsCaptionLabel(child)) labels.append(static_cast<QLabel*>(child));
    const auto named = [&unlabelled](const QWidget* control) {
        for (const AccessibleKey& entry : unlabelled)
            if (entry.id == ControlId(control)) return true;
        return false;
    };
    for (QWidget* child : children) {
        if (!NeedsLabel(child) || named(child) || LabelOf(child) != nullptr) continue;
        if (QLabel* label = FindLabel(child, labels)) label->setBuddy(child);
    }
    // Qt's list interface does not read the buddy: the label's text is set as the name.
    for (QWidget* child : children)
        if (qobject_cast<QAbstractItemView*>(child) != nullptr && !named(child))
            if (const auto* label = qobject_cast<QLabel*>(LabelOf(child)))
                child->setAccessibleName(label->text());
    for (const AccessibleKey& entry : unlabelled)
        if (QWidget* control = ControlById(dialog, entry.id))
            control->setAccessibleName(LookupString(entry.key));
}

QWidget* LabelOf(const QWidget* control) {
    const QWidget* parent = control != nullptr ? control->parentWidget() : nullptr;
    if (parent == nullptr) return nullptr;
    for (QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->buddy() == control) return label;
    return nullptr;
}
