// The about box: its own texts (no language file), no buttons, Escape closes it.
#include <QAbstractButton>
#include <QLabel>

#include "AboutDlg.h"
#include "CalyxDlgFixture.h"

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

}  // namespace
