// The about box: its own texts (no language file), no buttons, Escape closes it.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include "app/AboutDlg.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

TEST(AboutDlgTest, NamesCalyxWithItsBannerColoursAndClosesOnEscape) {
    CAboutDlg about;
    QString name;
    QColor banner;
    bool hasButtons = true;
    WhenModal<CAboutDlg>([&](CAboutDlg* shown) {
        auto* label = qobject_cast<QLabel*>(ControlById(shown, 1117));
        name = label->text();
        banner = label->palette().color(QPalette::Window);
        hasButtons = !shown->findChildren<QAbstractButton*>().isEmpty();
        QTest::keyClick(shown, Qt::Key_Escape);
    });
    EXPECT_EQ(about.DoModal(), IDCANCEL);
    EXPECT_TRUE(name.startsWith(QStringLiteral("Calyx"))) << name.toStdString();
    EXPECT_EQ(banner, QColor(36, 170, 225));
    EXPECT_FALSE(hasButtons);
    EXPECT_FALSE(about.isVisible());
}

// Like a static with a text background colour: the banner colour lies behind the text
// only; past the end of the text and below its line the dialog's colour shows.
TEST(AboutDlgTest, BannersColourTheCellsOfTheirTextOnly) {
    CAboutDlg about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const QImage picture = about.grab().toImage();
    const QColor dialog(168, 193, 221);
    const QColor cells(36, 170, 225);
    for (int id : {1117, 1118}) {
        SCOPED_TRACE(id);
        auto* label = qobject_cast<QLabel*>(ControlById(&about, id));
        ASSERT_NE(label, nullptr);
        const QRect area = label->geometry();
        const QFontMetrics metrics(label->font());
        const int textWidth = metrics.horizontalAdvance(label->text());
        ASSERT_LT(textWidth + 4, area.width());
        ASSERT_LT(metrics.height() + 4, area.height());
        const auto at = [&](int x, int y) {
            return picture.pixelColor(area.topLeft() + QPoint(x, y));
        };
        EXPECT_EQ(at(0, 0), cells);
        EXPECT_EQ(at(textWidth - 1, 1), cells);
        EXPECT_EQ(at(textWidth + 3, 1), dialog);
        EXPECT_EQ(at(area.width() - 1, 0), dialog);
        EXPECT_EQ(at(0, area.height() - 1), dialog);
        EXPECT_EQ(at(area.width() - 1, area.height() - 1), dialog);
    }
}

}  // namespace
