#include "shell/DialogLayout.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QStringList>
#include <cmath>

namespace {

// Eats Escape/Enter key-downs of the widgets it is installed on.
class EscapeEnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A page selector is pressed with Enter as a push button is.
            const bool pressesSelector =
                watched->inherits("CStaticBtn") && key->key() != Qt::Key_Escape;
            if (IsEscapeOrEnter(key) && !pressesSelector) {
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

int Scale(int dlu, int baseUnit, int divisor) {
    // Windows' MulDiv rounds half away from zero.
    const double pixels = static_cast<double>(dlu) * baseUnit / divisor;
    return static_cast<int>(std::lround(pixels));
}

}  // namespace

QFont DialogFont(int pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize((pointSize * 96 + 36) / 72);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont BoldArial(int pixelSize) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

namespace {

QSize MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, metrics.height()};
}

}  // namespace

// Measuring shapes 52 letters, and every section of a page lays out with the same font:
// a font given in pixels measures the same each time (a point size would follow the
// screen). Font engines are per thread, and so is this.
QSize DialogBaseUnits(const QFont& font) {
    if (font.pixelSize() <= 0) return MeasureBaseUnits(font);
    thread_local QHash<QString, QSize> measured;
    // font.key() names only the first family, so all of them are added: the fallbacks
    // can change which font is found.
    const QString key = font.key() + QLatin1Char('|') + font.families().join(QLatin1Char(','));
    const auto known = measured.constFind(key);
    if (known != measured.constEnd()) return *known;
    return *measured.insert(key, MeasureBaseUnits(font));
}

QSize TemplateSizeInPixels(const QFont& font, int width, int height) {
    const QSize baseUnits = DialogBaseUnits(font);
    return {Scale(width, baseUnits.width(), 4), Scale(height, baseUnits.height(), 8)};
}

DialogLayout::DialogLayout(QWidget* dialog, const QFont& font)
    : dialog_(dialog), baseUnits_(DialogBaseUnits(font)) {
    dialog_->setFont(font);
}

DialogLayout::DialogLayout(QWidget* dialog, int pointSize)
    : DialogLayout(dialog, DialogFont(pointSize)) {}

int DialogLayout::XToPixels(int dlu) const {
    return Scale(dlu, baseUnits_.width(), 4);
}
int DialogLayout::YToPixels(int dlu) const {
    return Scale(dlu, baseUnits_.height(), 8);
}

QRect DialogLayout::ToPixels(int x, int y, int width, int height) const {
    return {XToPixels(x), YToPixels(y), XToPixels(width), YToPixels(height)};
}

QSize DialogLayout::ToPixels(int width, int height) const {
    return {XToPixels(width), YToPixels(height)};
}

void DialogLayout::PlaceWidget(QWidget* control, int id, int x, int y, int width,
                               int height) const {
    control->setParent(dialog_);
    QRect rect = ToPixels(x, y, width, height);
    if (qobject_cast<QComboBox*>(control) != nullptr)
        rect.setHeight(std::min(rect.height(), control->sizeHint().height()));
    control->setGeometry(rect);
    SetControlId(control, id);
}

void DialogLayout::SizeDialog(int width, int height) const {
    dialog_->setFixedSize(ToPixels(width, height));
}

namespace {

// Ids by control. Reading a dynamic property walks every property name of the class
// chain first; pages look controls up by id on every poll, so the ids are kept here.
// Never destroyed: a control may outlive static destruction.
QHash<const QObject*, int>& ControlIds() {
    static auto* ids = new QHash<const QObject*, int>;
    return *ids;
}

// Depth first, parents before their children: the order findChildren lists them in.
QWidget* FindDescendantById(const QObjectList& children, int id) {
    for (QObject* child : children) {
        if (!child->isWidgetType()) continue;
        auto* widget = static_cast<QWidget*>(child);
        if (ControlId(widget) == id) return widget;
        if (QWidget* found = FindDescendantById(widget->children(), id)) return found;
    }
    return nullptr;
}

}  // namespace

void SetControlId(QWidget* control, int id) {
    control->setProperty(CONTROL_ID_PROPERTY, id);
    auto& ids = ControlIds();
    if (!ids.contains(control))
        QObject::connect(control, &QObject::destroyed, [control] { ControlIds().remove(control); });
    ids.insert(control, id);
}

int ControlId(const QWidget* control) {
    return control == nullptr ? 0 : ControlIds().value(control, 0);
}

QWidget* ControlById(QWidget* dialog, int id) {
    if (dialog == nullptr) return nullptr;
    // Direct children first: a page inside a dialog may reuse its ids.
    for (QObject* child : dialog->children())
        if (child->isWidgetType() && ControlId(static_cast<QWidget*>(child)) == id)
            return static_cast<QWidget*>(child);
    return FindDescendantById(dialog->children(), id);
}

bool IsEscapeOrEnter(const QKeyEvent* event) {
    const int key = event->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

namespace {
// A dialog owned by this one (the main window's status message) keeps its own keys.
bool InOwnedWindow(const QWidget* child, const QWidget* dialog) {
    for (const QWidget* widget = child; widget != nullptr && widget != dialog;
         widget = widget->parentWidget())
        if (widget->isWindow()) return true;
    return false;
}
}  // namespace

void SwallowEscapeAndEnter(QWidget* dialog) {
    auto* filter = new EscapeEnterFilter(dialog);
    dialog->installEventFilter(filter);
    for (QWidget* child : dialog->findChildren<QWidget*>())
        if (!InOwnedWindow(child, dialog)) child->installEventFilter(filter);
}
