// Dialog units to pixels from the dialog font's metrics, control ids on widgets.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include "shell/DialogLayout.h"

namespace {

TEST(DialogLayout, DialogFontIsAConcreteSansAt96Dpi) {
    const QFont font = DialogFont(8);
    EXPECT_EQ(font.pixelSize(), 11);  // 8 pt at 96 dpi, as Windows rounds it
    EXPECT_EQ(DialogFont(9).pixelSize(), 12);
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans");
    // Chinese template texts have glyphs (through the CJK fallback).
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'A'));
    EXPECT_GT(QFontMetrics(font).horizontalAdvance(QString::fromUtf8("端口配置")), 30);
}

TEST(DialogLayout, ConvertsWithTheFontsBaseUnits) {
    QWidget dialog;
    const DialogLayout layout(&dialog, 8);
    const QSize base = layout.BaseUnits();
    const QFontMetrics metrics(DialogFont(8));
    EXPECT_EQ(base.height(), metrics.height());
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(base.width(), (letters / 26 + 1) / 2);
    EXPECT_EQ(layout.XToPixels(4), base.width());
    EXPECT_EQ(layout.YToPixels(8), base.height());
    EXPECT_EQ(layout.ToPixels(40, 16, 80, 24),
              QRect(base.width() * 10, base.height() * 2, base.width() * 20, base.height() * 3));
    EXPECT_EQ(dialog.font().pixelSize(), 11);
}

// Base units are remembered per font: asked again, in any order, each font gives its
// own measurement, never another font's.
TEST(DialogLayout, EachFontKeepsItsOwnBaseUnits) {
    const auto measure = [](const QFont& font) {
        const QFontMetrics metrics(font);
        const int letters =
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        return QSize((letters / 26 + 1) / 2, metrics.height());
    };
    QFont serif = DialogFont(9);
    serif.setFamilies({QStringLiteral("DejaVu Serif")});
    QFont wide = DialogFont(20);
    wide.setFamilies({QStringLiteral("NoSuchFamily"), QStringLiteral("DejaVu Sans Mono")});
    QFont narrow = wide;
    narrow.setFamilies({QStringLiteral("NoSuchFamily"), QStringLiteral("Liberation Sans")});
    const QFont fonts[] = {DialogFont(8), DialogFont(9), DialogFont(20), serif, wide, narrow};
    ASSERT_NE(measure(wide), measure(narrow)) << "the fallbacks must measure differently";
    for (int round = 0; round < 2; ++round)
        for (const QFont& font : fonts)
            EXPECT_EQ(DialogBaseUnits(font), measure(font)) << font.toString().toStdString();
}

TEST(DialogLayout, PlacesControlsAtTheirRectanglesWithTheirIds) {
    QWidget dialog;
    const DialogLayout layout(&dialog, 8);
    auto* label = layout.Place(new QLabel("x"), 1100, 7, 7, 94, 12);
    auto* combo = layout.Place(new QComboBox, 1099, 27, 22, 82, 71);
    layout.SizeDialog(206, 89);
    EXPECT_EQ(label->parentWidget(), &dialog);
    EXPECT_EQ(label->geometry(), layout.ToPixels(7, 7, 94, 12));
    EXPECT_EQ(combo->geometry().topLeft(), layout.ToPixels(27, 22, 1, 1).topLeft());
    EXPECT_LT(combo->height(), layout.YToPixels(71));  // 71 is the dropped list
    EXPECT_EQ(dialog.size(), layout.ToPixels(206, 89));
    EXPECT_EQ(ControlId(label), 1100);
    EXPECT_EQ(ControlId(&dialog), 0);
    EXPECT_EQ(ControlById(&dialog, 1099), combo);
    EXPECT_EQ(ControlById<QLabel>(&dialog, 1099), nullptr);  // wrong kind
    EXPECT_EQ(ControlById(&dialog, 4242), nullptr);
}

TEST(DialogLayout, AnIdGoesWithItsControl) {
    QWidget dialog;
    auto* first = new QLabel(&dialog);
    SetControlId(first, 1200);
    SetControlId(first, 1201);  // a control has one id: the last given
    EXPECT_EQ(ControlById(&dialog, 1200), nullptr);
    EXPECT_EQ(ControlById(&dialog, 1201), first);
    delete first;
    // A new control, often at the freed address, starts without an id.
    auto* second = new QLabel(&dialog);
    EXPECT_EQ(ControlId(second), 0);
    EXPECT_EQ(ControlById(&dialog, 1201), nullptr);
}

TEST(DialogLayout, ADialogsOwnControlWinsOverAPagesControlWithTheSameId) {
    QWidget dialog;
    auto* page = new QWidget(&dialog);
    auto* inner = new QLabel(page);
    SetControlId(inner, 1096);
    EXPECT_EQ(ControlById(&dialog, 1096), inner);  // found inside the page
    auto* own = new QLabel(&dialog);
    SetControlId(own, 1096);
    EXPECT_EQ(ControlById(&dialog, 1096), own);
    EXPECT_EQ(ControlById(page, 1096), inner);
}

}  // namespace
