// Curve page: the chart set-up, whole-second sampling of the return-air temperature,
// the transparency trackbar, language texts and the keys a page must ignore.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "link/DeviceState.h"
#include "pages/ChartExport.h"
#include "pages/CurveDlg.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"

namespace {

constexpr std::int64_t kStart = 1709600000;  // 2024-03-05 00:53:20 UTC

// Two language files in a scratch program folder; Use() switches between them as the
// language dialog does (Config.ini, then the file is looked up again).
class TwoLanguages {
public:
    // QFile::open creates a file but not its folder, so mkpath comes before the first Write.
    // programDir and configFile are global and must point into the scratch folder before Use(),
    // which writes Config.ini there and loads the language.
    TwoLanguages() {
        QDir(dir_.path()).mkpath(QStringLiteral("Language"));
        Write("Language/Alpha.ini",
              "[Language]\r\nLANGUAGE=Alpha\r\n[String]\r\n"
              "IDC_STATIC_50_TITLE=Alpha title\r\nIDC_STATIC_50_CURVE_0=Alpha curve\r\n"
              "IDC_STATIC_UNIT_C=°C\r\n");
        // Beta differs from Alpha in every text. Its percent signs are there to show whether a
        // text is ever used as a format string, and its unit K shows that the degree sign is not
        // fixed in the page.
        Write("Language/Beta.ini",
              "[Language]\r\nLANGUAGE=Beta\r\n[String]\r\n"
              "IDC_STATIC_50_TITLE=Beta 100% %s title\r\nIDC_STATIC_50_CURVE_0=%s%d%n 50%\r\n"
              "IDC_STATIC_UNIT_C=K\r\n");
        programDir = dir_.path();
        configFile = dir_.filePath(QStringLiteral("Config.ini")).toStdString();
        Use("Alpha");
    }

    // Switching only changes the loaded language. A page that is already open is brought up to
    // date by a separate ReloadTexts() call.
    void Use(const char* language) {
        Write("Config.ini", std::string("[Language]\r\nLANGUAGE=") + language + "\r\n");
        LoadLanguageFile(nullptr);
    }

private:
    // WriteOnly truncates, so a shorter Config.ini leaves no tail of the earlier one. ASSERT_TRUE
    // needs a function returning void, and on failure it leaves only this function; the caller
    // carries on.
    void Write(const char* name, const std::string& text) {
        QFile file(dir_.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    // The folder is deleted with this object, so it has to live as long as language files may
    // still be looked up.
    QTemporaryDir dir_;
};

class CurvePage : public ::testing::Test {
protected:
    // deviceState is shared by the whole process, so a temperature left by one test would
    // otherwise reach the next.
    void SetUp() override {
        ResetDeviceState();
        now = kStart;
    }

    // The first function reads `now` at each call, so a test moves time simply by changing the
    // member. It captures the fixture, which must therefore outlive the page. The second breaks a
    // time down in UTC, which keeps the result independent of the machine's time zone.
    CurveClock Clock() {
        return {[this] { return now; },
                [](std::int64_t seconds, std::tm& out) {
                    const auto t = static_cast<std::time_t>(seconds);
                    return gmtime_r(&t, &out) != nullptr;
                }};
    }

    // Takes hundredths of a degree, so 2512 is plotted as 25.12 and -1234 as -12.34.
    static void SetReturnAir(std::int16_t hundredths) {
        std::lock_guard<std::mutex> lock(stateLock);
        deviceState.returnAirTemp = hundredths;
    }

    // Lets the chart's repaint timer take the dirty flag.
    static void SettleRepaint(CCurveCtrl* chart) {
        // The macro keeps running the event loop while it waits; a plain sleep would never let the
        // repaint timer fire.
        QTRY_VERIFY_WITH_TIMEOUT(!chart->IsDirty(), 2000);
    }

    // QSlider has no call for the thumb's rectangle, so the style is asked with the slider's
    // current range and position. The answer is only good until the value changes.
    static QPoint HandleCentre(QSlider* slider) {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        return slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    }

    TwoLanguages languages;
    std::int64_t now = kStart;
};

TEST_F(CurvePage, ChartAndTrackbarAreSetUpAtTheirTemplateRectangles) {
    CCurveDlg page(nullptr, Clock());
    CCurveCtrl* chart = page.Chart();
    ASSERT_EQ(ControlById(&page, IDC_CURVE_CHART), chart);
    ASSERT_EQ(ControlById(&page, IDC_CURVE_TRANSPARENCY), page.Trackbar());

    // Expected rectangles are written in the template's units and converted here, so the test
    // holds no pixel figures of its own.
    DialogLayout layout(&page, 8);
    EXPECT_EQ(page.size(), layout.ToPixels(603, 347));
    EXPECT_EQ(chart->geometry(), layout.ToPixels(7, 28, 586, 307));
    EXPECT_EQ(page.Trackbar()->geometry(), layout.ToPixels(463, 5, 130, 12));
    EXPECT_EQ(chart->font(), page.font());

    EXPECT_EQ(chart->YMin(), -41);
    EXPECT_EQ(chart->YMax(), 110);
    EXPECT_EQ(chart->XUnit(), "/s");
    EXPECT_EQ(chart->YUnit(), "/°C");
    EXPECT_EQ(chart->Title(), "Alpha title");
    EXPECT_EQ(chart->CurveName(0), "Alpha curve");
    EXPECT_EQ(chart->CurveState(0), CCurveCtrl::CURVE_SHOWN);
    EXPECT_EQ(chart->CurveColor(0), QColor(0, 128, 0));
    // Only curve 0 takes samples. The sampling tests rely on this when they expect curve 1 to stay
    // at 0.0.
    for (int c = 1; c < CCurveCtrl::CURVE_COUNT; ++c)
        EXPECT_NE(chart->CurveState(c), CCurveCtrl::CURVE_SHOWN) << c;
    EXPECT_EQ(chart->InfoTransparency(), 40);
    // One slot per 100 ms gives ten slots per second; the sample counts in the tests below all
    // follow from this, such as 3 s giving 30.
    EXPECT_EQ(chart->SamplePeriodMs(), 100);
    EXPECT_EQ(chart->SampleCount(), 0);

    EXPECT_EQ(page.Trackbar()->minimum(), 0);
    EXPECT_EQ(page.Trackbar()->maximum(), 100);
    EXPECT_EQ(page.Trackbar()->value(), 40);
    EXPECT_EQ(page.Trackbar()->tickPosition(), QSlider::NoTicks);

    // The page around the chart is white.
    const QImage shot = page.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(255, 255, 255));
    // One pixel left of the chart: the white must reach right up to its edge, not just the page's
    // corner.
    EXPECT_EQ(shot.pixelColor(chart->x() - 1, chart->y() + 20), QColor(255, 255, 255));
}

TEST_F(CurvePage, RestartSetsStartAndLastSampleTimeWithoutDirtying) {
    CCurveDlg page(nullptr, Clock());
    CCurveCtrl* chart = page.Chart();
    SetReturnAir(2000);
    page.RestartChart();
    // Two seconds give 20 samples, so that the second restart has something to clear.
    now += 2;
    page.SampleCurve();
    ASSERT_EQ(chart->SampleCount(), 20);
    // Sampling left the chart dirty. The flag must drop first, or the last check could not tell
    // whether the restart had set it.
    SettleRepaint(chart);

    now += 7;
    page.RestartChart();
    EXPECT_EQ(chart->StartTime(), now);
    EXPECT_EQ(page.LastSampleTime(), now);
    EXPECT_EQ(chart->SampleCount(), 0);
    EXPECT_FALSE(chart->IsDirty());
}

// A restart at kStart, a first poll one second later (10 slots of 25.12), then a poll
// `elapsed` seconds after that one with the temperature at -12.34.
struct SampleCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Seconds; negative when the clock is set back between the two polls.
    std::int64_t elapsed;
    // Slots, not seconds: ten for each second that counts.
    int added;
    // Also the expected dirty flag: a poll that moves the time marks the chart dirty even when it
    // adds no sample.
    bool movesLastSampleTime;
};

class CurvePageSampling : public CurvePage, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(CurvePageSampling, AddsTheWholeSecondsElapsedOrSkipsAGap) {
    const SampleCase& c = GetParam();
    CCurveDlg page(nullptr, Clock());
    CCurveCtrl* chart = page.Chart();
    page.RestartChart();
    SetReturnAir(2512);
    now += 1;
    page.SampleCurve();
    ASSERT_EQ(chart->SampleCount(), 10);
    for (int j = 0; j < 10; ++j) ASSERT_DOUBLE_EQ(chart->Value(0, j), 25.12) << j;
    SettleRepaint(chart);

    // A temperature unlike the first makes old and new slots distinguishable: slots 0 to 9 must
    // keep 25.12 and only the added ones may hold -12.34.
    SetReturnAir(-1234);
    const std::int64_t before = page.LastSampleTime();
    now += c.elapsed;
    page.SampleCurve();

    EXPECT_EQ(chart->SampleCount(), 10 + c.added);
    for (int j = 0; j < 10; ++j) EXPECT_DOUBLE_EQ(chart->Value(0, j), 25.12) << j;
    for (int j = 10; j < 10 + c.added; ++j) EXPECT_DOUBLE_EQ(chart->Value(0, j), -12.34) << j;
    EXPECT_EQ(chart->StartTime(), kStart);
    EXPECT_EQ(page.LastSampleTime(), c.movesLastSampleTime ? now : before);
    EXPECT_EQ(chart->IsDirty(), c.movesLastSampleTime);
    // Hidden curves receive nothing.
    EXPECT_DOUBLE_EQ(chart->Value(1, 10), 0.0);
}

// The limit lies between 99 s, filled with 990 slots, and 100 s, which adds none. A clock set back
// by 5 s adds none either but still moves the last sample time, so sampling goes on from the
// earlier second.
INSTANTIATE_TEST_SUITE_P(Elapsed, CurvePageSampling,
                         ::testing::Values(SampleCase{"SameSecond", 0, 0, false},
                                           SampleCase{"ThreeSeconds", 3, 30, true},
                                           SampleCase{"LastFullSecondsBeforeAGap", 99, 990, true},
                                           SampleCase{"HundredSecondsIsAGap", 100, 0, true},
                                           SampleCase{"HundredFiftySeconds", 150, 0, true},
                                           SampleCase{"ClockWentBack", -5, 0, true}),
                         [](const ::testing::TestParamInfo<SampleCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(CurvePage, SamplesAfterAGapContinueFromTheNewSecond) {
    CCurveDlg page(nullptr, Clock());
    CCurveCtrl* chart = page.Chart();
    page.RestartChart();
    // The gap adds nothing but becomes the new reference second. The next poll then counts 1 s and
    // adds 10 slots; measured from the restart it would be 151 s and a gap again.
    now += 150;
    page.SampleCurve();
    EXPECT_EQ(chart->SampleCount(), 0);
    now += 1;
    page.SampleCurve();
    EXPECT_EQ(chart->SampleCount(), 10);
}

TEST_F(CurvePage, TheCurveIsDrawnInGreenWhereTheTemperatureMaps) {
    CCurveDlg page(nullptr, Clock());
    CCurveCtrl* chart = page.Chart();
    page.RestartChart();
    SetReturnAir(-1234);
    now += 300;  // two gaps' worth: nothing
    page.SampleCurve();
    for (int second = 0; second < 60; ++second) {
        now += 1;
        page.SampleCurve();
    }
    ASSERT_EQ(chart->SampleCount(), 600);
    const QImage& picture = chart->RenderChart();
    // Away from the information box in the top-left corner of the plot.
    const QPoint p = chart->Point(0, 400);
    // Checks the stored point against the mapping first, so that a wrong pixel colour below means
    // a drawing error and not a wrong position.
    EXPECT_EQ(p, chart->MapSample(400, -12.34));
    EXPECT_EQ(picture.pixelColor(p), QColor(0, 128, 0));
}

TEST_F(CurvePage, TransparencyIsTakenWhenTheMouseReleasesTheTrackbar) {
    CCurveDlg page(nullptr, Clock());
    page.show();
    // Focus, keys and mouse need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QSlider* trackbar = page.Trackbar();
    CCurveCtrl* chart = page.Chart();

    // The keyboard moves the thumb but the chart keeps its transparency.
    trackbar->setFocus();
    QTest::keyClick(trackbar, Qt::Key_PageUp);
    QTest::keyClick(trackbar, Qt::Key_Right);
    ASSERT_GT(trackbar->value(), 40);
    EXPECT_EQ(chart->InfoTransparency(), 40);

    // Dragging the thumb: nothing until the button comes up.
    const QPoint grip = HandleCentre(trackbar);
    // The press has to hit the thumb itself; beside it the slider would page instead of starting a
    // drag.
    QTest::mousePress(trackbar, Qt::LeftButton, {}, grip);
    // In a Qt move event button() is NoButton and the held button stands in buttons(), hence the
    // two different arguments.
    QMouseEvent move(QEvent::MouseMove, QPointF(trackbar->width() - 2, grip.y()),
                     trackbar->mapToGlobal(QPointF(trackbar->width() - 2, grip.y())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(trackbar, &move);
    ASSERT_GT(trackbar->value(), 90);
    EXPECT_EQ(chart->InfoTransparency(), 40);
    QTest::mouseRelease(trackbar, Qt::LeftButton, {}, QPoint(trackbar->width() - 2, grip.y()));
    EXPECT_EQ(chart->InfoTransparency(), trackbar->value());

    // A click in the channel left of the thumb pages it down; the release applies it.
    const int before = trackbar->value();
    // The drag left the thumb near the right end, so x = 3 is certain to lie in the channel to its
    // left.
    QTest::mouseClick(trackbar, Qt::LeftButton, {}, QPoint(3, grip.y()));
    ASSERT_LT(trackbar->value(), before);
    EXPECT_EQ(chart->InfoTransparency(), trackbar->value());
}

TEST_F(CurvePage, TitleCurveNameAndUnitFollowALanguageChangeAndPercentSignsStayLiteral) {
    CCurveDlg page(nullptr, Clock());
    CCurveCtrl* chart = page.Chart();
    ASSERT_EQ(chart->Title(), "Alpha title");
    languages.Use("Beta");
    page.ReloadTexts();
    EXPECT_EQ(chart->Title(), "Beta 100% %s title");
    EXPECT_EQ(chart->CurveName(0), "%s%d%n 50%");
    EXPECT_EQ(chart->XUnit(), "/s");
    EXPECT_EQ(chart->YUnit(), "/K") << "the unit is the language file's";
    languages.Use("Alpha");
    page.ReloadTexts();
    EXPECT_EQ(chart->Title(), "Alpha title");
    EXPECT_EQ(chart->CurveName(0), "Alpha curve");
}

TEST_F(CurvePage, EscapeAndEnterNeitherCloseNorAcceptThePage) {
    CCurveDlg page(nullptr, Clock());
    int closes = 0;
    // QDialog emits finished for accept and reject alike, so one counter covers both Enter and
    // Escape.
    QObject::connect(&page, &QDialog::finished, [&] { ++closes; });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // A child that does not use a key passes it up to the dialog, so the keys are tried from the
    // children as well as on the page.
    for (QWidget* target : {static_cast<QWidget*>(&page), static_cast<QWidget*>(page.Trackbar()),
                            static_cast<QWidget*>(page.Chart())}) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(target, key);
    }
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(page.Trackbar()->value(), 40);
}

// Each slot at its own time: the start second plus the slot's share of the period, in
// local time with the offset.
TEST_F(CurvePage, SavedDataHoldsEverySampleWithItsLocalTime) {
    CCurveDlg page(nullptr, Clock());
    page.RestartChart();
    SetReturnAir(-1234);
    now = kStart + 3;
    page.SampleCurve();
    ASSERT_EQ(page.Chart()->SampleCount(), 30);

    // A null array means TZ was not set at all, which is restored by unsetting it and not by an
    // empty value.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "CST-8");  // eight hours east of UTC, no daylight saving
    // The C library keeps the zone it read earlier; tzset makes it read TZ again. The zone is put
    // back before any check, so a failure cannot leave it changed for later tests.
    tzset();
    const std::string csv = ChartSamplesCsv(*page.Chart());
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();

    std::vector<std::string> lines;
    std::string line;
    for (std::istringstream in(csv); std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "time,returnAirTemp (degC)");
    EXPECT_EQ(lines[1], "2024-03-05T08:53:20.000+08:00,-12.34");
    EXPECT_EQ(lines[2], "2024-03-05T08:53:20.100+08:00,-12.34");
    EXPECT_EQ(lines[30], "2024-03-05T08:53:22.900+08:00,-12.34");
}

}  // namespace
