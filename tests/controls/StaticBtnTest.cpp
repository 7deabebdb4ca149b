// The coloured static button: normal and hot colours, hover following the mouse,
// selection keeping the hot colours, the hand cursor and the click.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "controls/StaticBtn.h"

namespace {

// Drives a button inside a shown window with simulated mouse and keyboard input, then judges it by
// its grabbed picture, its state and its clicked signal. The fixture gives text and background
// four different colours for the normal and hot looks, so one background pixel and a search for
// the text colour tell which look is painted. Hover changes arrive through events, so the tests
// poll for them before taking the next picture.
const QColor GREEN(90, 162, 80), LIGHT_BLUE(192, 192, 255), NAVY(0, 0, 128), WHITE(255, 255, 255);

class StaticBtn : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 120);
        button = new CStaticBtn(QStringLiteral("Device Info WWW"), &window);
        button->setGeometry(10, 10, 150, 24);
        button->SetTextColor(GREEN);
        button->SetBkColor(LIGHT_BLUE);
        button->SetHotTextColor(NAVY);
        button->SetHotBkColor(WHITE);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Grabbing paints the button anew into a pixmap, so the picture shows its present state
    // without waiting for a repaint on screen.
    QImage Shot() const { return button->grab().toImage(); }
    bool HasTextColour(const QImage& image, const QColor& colour) const {
        // Antialiased glyph edges are blends and do not match; one pixel fully covered by a stroke
        // is enough.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour) return true;
        return false;
    }
    // Window coordinates: the button covers x 10 to 159 and y 10 to 33, so (60, 20) is on it and
    // (250, 100) is off it.
    void Enter() { QTest::mouseMove(&window, QPoint(60, 20)); }
    void Leave() { QTest::mouseMove(&window, QPoint(250, 100)); }

    QWidget window;
    CStaticBtn* button = nullptr;
};

TEST_F(StaticBtn, NormalColoursUntilTheMouseComes) {
    const QImage image = Shot();
    EXPECT_EQ(image.pixelColor(1, 1), LIGHT_BLUE);
    EXPECT_TRUE(HasTextColour(image, GREEN));
    EXPECT_FALSE(button->IsHot());
}

TEST_F(StaticBtn, HoverShowsHotColoursAndLeavingRestoresThem) {
    Enter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->IsHover(); }, 1000));
    QImage image = Shot();
    EXPECT_EQ(image.pixelColor(1, 1), WHITE);
    EXPECT_TRUE(HasTextColour(image, NAVY));
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    Leave();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->IsHover(); }, 1000));
    image = Shot();
    EXPECT_EQ(image.pixelColor(1, 1), LIGHT_BLUE);
    EXPECT_TRUE(HasTextColour(image, GREEN));
}

TEST_F(StaticBtn, SelectedKeepsHotColoursAfterTheMouseLeaves) {
    button->SetSelected(true);
    EXPECT_EQ(Shot().pixelColor(1, 1), WHITE);
    Enter();
    Leave();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->IsHover(); }, 1000));
    EXPECT_EQ(Shot().pixelColor(1, 1), WHITE);
    EXPECT_TRUE(HasTextColour(Shot(), NAVY));
    button->SetSelected(false);
    EXPECT_EQ(Shot().pixelColor(1, 1), LIGHT_BLUE);
}

TEST_F(StaticBtn, ClickReachesTheParentAsClicked) {
    QSignalSpy clicked(button, &CStaticBtn::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(button, Qt::RightButton, {}, QPoint(20, 10));
    // The count is cumulative: still 1 means the right button added nothing.
    EXPECT_EQ(clicked.count(), 1);
}

// As a push button: Tab brings the focus, Space, Enter and Return press it.
TEST_F(StaticBtn, KeyboardFocusAndKeysPressIt) {
    QSignalSpy clicked(button, &CStaticBtn::clicked);
    // A widget has the keyboard focus only while its window is the active one.
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(button, key);
    EXPECT_EQ(clicked.count(), 3);
    QTest::keyClick(button, Qt::Key_A);
    EXPECT_EQ(clicked.count(), 3);
}

// Assistive tools see a button named by its text, also after the text changes (a
// language switch).
TEST_F(StaticBtn, AssistiveToolsSeeAButtonNamedByItsText) {
    // The interface belongs to the toolkit's cache and is not deleted here. It is fetched once and
    // asked again after the text changes, so a name copied at its creation would fail.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Device Info WWW"));
    // Goes through the property system: were text not a declared property, this would merely add a
    // dynamic one and the name would stay.
    button->setProperty("text", QStringLiteral("Geräteinfo"));
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Geräteinfo"));
}

TEST_F(StaticBtn, TextIsLeftAlignedAndVerticallyCentred) {
    const QImage image = Shot();
    // Start values for a shrinking search. If no text is found, left stays at the image width and
    // fails the first check; the centring check alone would pass, as 24 + (-1) - 23 = 0.
    int left = image.width(), top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != LIGHT_BLUE) {
                left = std::min(left, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_LE(left, 3);
    // top + bottom is twice the centre, so 4 here means 2 pixels: in 24 rows, text on rows 7 to 20
    // gives 27 - 23 = 4 and just passes.
    EXPECT_LE(std::abs((top + bottom) - (image.height() - 1)), 4);  // centred within 2 px
}

}  // namespace
