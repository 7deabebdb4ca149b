// The image static: icon at x = 5, vertically centred with integer halving, text two
// pixels right of it; nothing without an image list. And the program's own images.
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include "controls/ImageList.h"
#include "controls/ImageStatic.h"

namespace {

const QColor UNPAINTED(255, 0, 255);
const QColor BACKGROUND(192, 192, 255);

QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(UNPAINTED);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// A 16 x 16 icon whose row r has red r * 10, so a pixel tells which row it came from.
QIcon RowIcon() {
    QImage rows(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) rows.setPixelColor(x, y, QColor(y * 10, 200, 0));
    return QIcon(QPixmap::fromImage(rows));
}

class ImageStatic : public ::testing::Test {
protected:
    void SetUp() override {
        list.Add(RowIcon());
        lamp.SetBkColor(BACKGROUND);
        lamp.setText(QStringLiteral("Link OK"));
    }
    CImageList list{QSize(16, 16)};
    CImageStatic lamp;
};

TEST_F(ImageStatic, IconAtXFiveCentredAndTextTwoPixelsRightOfIt) {
    lamp.resize(120, 20);
    lamp.SetImageList(&list);
    lamp.SetImage(0);
    const QImage image = Render(lamp);
    EXPECT_EQ(image.pixelColor(4, 10), BACKGROUND);
    EXPECT_EQ(image.pixelColor(5, 2), QColor(0, 200, 0));      // icon row 0 at y = 2
    EXPECT_EQ(image.pixelColor(20, 17), QColor(150, 200, 0));  // row 15, last column
    EXPECT_EQ(image.pixelColor(21, 10), BACKGROUND);
    int textLeft = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 21; x < image.width(); ++x)
            if (image.pixelColor(x, y) != BACKGROUND) textLeft = std::min(textLeft, x);
    EXPECT_GE(textLeft, 23);
    EXPECT_LE(textLeft, 25);
}

// Counts the paint events its widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Polling sets the lamp with every answer: only a change of image repaints it.
TEST_F(ImageStatic, RepaintsOnlyWhenTheImageChanges) {
    list.Add(RowIcon());
    lamp.resize(120, 20);
    lamp.SetImageList(&list);
    lamp.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lamp));
    QCoreApplication::processEvents();
    PaintCounter counter;
    lamp.installEventFilter(&counter);
    lamp.SetImage(lamp.GetImage());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    lamp.SetImage(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
    EXPECT_EQ(lamp.GetImage(), 1);
}

TEST_F(ImageStatic, ElevenPixelsHighDrawsTheIconAtMinusTwo) {
    lamp.resize(120, 11);
    lamp.SetImageList(&list);
    const QImage image = Render(lamp);
    EXPECT_EQ(image.pixelColor(5, 0), QColor(20, 200, 0));    // row 2 at the top
    EXPECT_EQ(image.pixelColor(5, 10), QColor(120, 200, 0));  // row 12 at the bottom
}

TEST_F(ImageStatic, WithoutAnImageListNothingIsDrawn) {
    lamp.resize(120, 20);
    const QImage image = Render(lamp);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) painted += image.pixelColor(x, y) != UNPAINTED;
    EXPECT_EQ(painted, 0);
}

TEST_F(ImageStatic, IndexOutsideTheListShowsTextWithoutIcon) {
    lamp.resize(120, 20);
    lamp.SetImageList(&list);
    lamp.SetImage(7);
    const QImage image = Render(lamp);
    int textLeft = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != BACKGROUND) textLeft = std::min(textLeft, x);
    EXPECT_GE(textLeft, 7);  // no icon, no icon width: text at 0 + 7
    EXPECT_LE(textLeft, 9);
    EXPECT_EQ(lamp.GetImage(), 7);
}

TEST(ProgramImages, FourLampsInTheirColoursCrispAtDoubleScale) {
    const CImageList lamps = LoadLampImages();
    ASSERT_EQ(lamps.Count(), 4);
    EXPECT_EQ(lamps.ImageSize(), QSize(16, 16));
    const auto centre = [&](int index, qreal ratio) {
        const QImage image = lamps.Icon(index).pixmap(QSize(16, 16), ratio).toImage();
        return std::pair{image.size(), image.pixelColor(image.width() / 2, image.height() * 3 / 4)};
    };
    const auto [size1, grey] = centre(LAMP_GREY, 1.0);
    EXPECT_EQ(size1, QSize(16, 16));
    EXPECT_LT(std::abs(grey.red() - grey.blue()), 16);
    const auto [size2, green] = centre(LAMP_GREEN, 2.0);
    EXPECT_EQ(size2, QSize(32, 32));  // drawn for the scale, not blown up
    EXPECT_GT(green.green(), green.red() + 60);
    const QColor red = centre(LAMP_RED, 1.0).second;
    EXPECT_GT(red.red(), red.green() + 80);
    const QColor yellow = centre(LAMP_YELLOW, 1.0).second;
    EXPECT_GT(yellow.red(), yellow.blue() + 80);
    EXPECT_GT(yellow.green(), yellow.blue() + 80);
    // Corners stay transparent.
    EXPECT_EQ(lamps.Icon(LAMP_RED).pixmap(QSize(16, 16)).toImage().pixelColor(0, 0).alpha(), 0);
}

TEST(ProgramImages, BulletAndApplicationIcon) {
    const QPixmap bullet = LoadBulletBitmap(2.0);
    EXPECT_EQ(bullet.size(), QSize(40, 34));
    EXPECT_EQ(bullet.deviceIndependentSize().toSize(), QSize(20, 17));
    const QIcon app = LoadAppIcon();
    ASSERT_FALSE(app.isNull());
    EXPECT_EQ(app.pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

// The toolkit's SVG icon plugin costs the first window its loading and a reading of
// every file when an icon is made; the program's icons draw without it.
TEST(ProgramImages, DrawnWithoutTheToolkitsSvgIconPlugin) {
    const CImageList lamps = LoadLampImages();
    QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    for (int index = 0; index < lamps.Count(); ++index)
        lamps.Draw(painter, index, QPoint(index * 16, 0));
    painter.end();
    EXPECT_FALSE(LoadAppIcon().pixmap(QSize(128, 128)).isNull());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("qsvgicon"));
    EXPECT_NE(target.pixelColor(8, 12), QColor(Qt::transparent));  // drawn all the same
}

// Covered by the progress bar, the lamp leaves its place to what lies under it.
TEST_F(ImageStatic, CoveredPaintsNothingUntilUncovered) {
    lamp.resize(120, 20);
    lamp.SetImageList(&list);
    const QImage shown = Render(lamp);
    lamp.SetCovered(true);
    const QImage covered = Render(lamp);
    for (int y = 0; y < covered.height(); ++y)
        for (int x = 0; x < covered.width(); ++x)
            ASSERT_EQ(covered.pixelColor(x, y), UNPAINTED) << x << "," << y;
    lamp.SetCovered(false);
    EXPECT_EQ(Render(lamp), shown);
}

}  // namespace
