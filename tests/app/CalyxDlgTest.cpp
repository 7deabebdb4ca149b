// The main window without a running link: start-up state, page switching, Start/Stop,
// notifications posted as the engine posts them, user levels, keys, language change.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "app/CalyxApp.h"
#include "app/FactoryAccess.h"
#include "app/LanguageDlg.h"
#include "app/PasswordDlg.h"
#include "controls/StaticBtn.h"
#include "controls/TextProgressCtrl.h"
#include "link/LinkEngine.h"
#include "pages/CurveDlg.h"
#include "pages/DeviceInfoDlg.h"
#include "pages/ParamDlg.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

// Drives a live CCalyxDlg inside the test process and reads back its controls, the shared link
// state and the language files. Link results are fed in by hand as LinkEvents; the window answers
// by changing the lamp, the cyclic list, the recorded link condition and the status message.
// Settings such as language, port and factory codes are written before a window opens. Dialog
// handlers are registered before the click that opens the dialog, because that click returns only
// once the dialog has closed. The factory cases add a gate that holds the background check of the
// codes at a chosen point.
constexpr std::uintptr_t Outcome(std::uintptr_t code, std::int32_t listId) {
    // The list id sits above bit 15 and the code in the low 16 bits, so code 3 for list 2 gives (2
    // << 16) | 3 = 131075. The code has to stay below 65536, or it would spill into the list id.
    return (static_cast<std::uintptr_t>(listId) << 16) | code;
}

class CalyxDlgTest : public StoppedWindowFixture {
protected:
    // The two arguments carry two kinds of notification. With a list id as lParam, wParam is
    // progress in thousandths; with OUTCOME_LPARAM, wParam is a value packed by Outcome.
    void Post(std::uintptr_t wParam, std::intptr_t lParam) {
        // The event must come from new, because Qt's queue takes ownership and deletes it after
        // delivery.
        QCoreApplication::postEvent(window.get(), new LinkEvent(wParam, lParam));
        // Delivers the event before Post returns, so callers can check the result on the next
        // line. If the outcome raises the modal status message, Post returns only after that
        // message has closed.
        QCoreApplication::processEvents();
    }

    QString StartStopText() const { return Control<QAbstractButton>(IDC_START_STOP)->text(); }
};

TEST_F(CalyxDlgTest, StartsWithANeutralLampTheDevicePageAndOneDevice) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Calyx TEC Unit Monitor"));
    EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Not connected"));
    EXPECT_TRUE(LampShowing());
    EXPECT_EQ(StartStopText(), QStringLiteral("Start"));
    EXPECT_TRUE(window->DevicePage()->isVisible());
    EXPECT_FALSE(window->ParamPage()->isVisible());
    EXPECT_FALSE(window->CurvePage()->isVisible());
    EXPECT_EQ(window->DevicePage()->pos(), Control(IDC_PAGE_ANCHOR)->pos());
    EXPECT_TRUE(Control<CStaticBtn>(IDC_PAGE_DEVICE)->IsSelected());

    auto* devices = Control<QListWidget>(IDC_DEVICE_LIST);
    // An assertion rather than an expectation, because item(0) of an empty list is a null pointer
    // that the next line would dereference.
    ASSERT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->item(0)->text(), QStringLiteral("ZEK-1"));
    // One short entry needs no scroll bar.
    EXPECT_FALSE(devices->verticalScrollBar()->isVisible());
    EXPECT_FALSE(devices->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(Control<QRadioButton>(IDC_TECHNICIAN)->isChecked());
    EXPECT_EQ(engineerMode, 0);
    EXPECT_TRUE(Control(IDC_HELP)->isEnabled());
    EXPECT_FALSE(Control(IDC_UPGRADE)->isEnabled());
    EXPECT_EQ(linkState.deviceAddress, 1);
    EXPECT_EQ(linkState.txState, 2);
}

// Until a run reports, nothing has been measured: the link lamp and every lamp of the
// device page are grey; the first outcome shows what the run found.
class FirstScreenTest : public StoppedWindowFixture {
protected:
    // Each case opens its own window in its language.
    void SetUp() override { CalyxDlgFixture::SetUp(); }
    // The language has to be in the configuration file before the window opens. A fatal failure
    // while opening only returns from this helper, so the caller checks HasFatalFailure itself.
    void OpenIn(const char* language) {
        IniWrite(configFile, "Language", "LANGUAGE", language);
        OpenStoppedWindow();
    }
    void Post(std::uintptr_t wParam) {
        QCoreApplication::postEvent(window.get(), new LinkEvent(wParam, OUTCOME_LPARAM));
        QCoreApplication::processEvents();
    }
    // Collects the lamps in object tree order. The callers compare with a list of equal values, so
    // the order does not matter but the number of lamps does.
    std::vector<int> DeviceLampImages() const {
        std::vector<int> images;
        for (const CImageStatic* lamp : window->DevicePage()->findChildren<CImageStatic*>())
            images.push_back(lamp->GetImage());
        return images;
    }
};

TEST_F(FirstScreenTest, LampsAreGreyUntilTheFirstOutcomeThenShowIt) {
    // A completed run turns the device lamps on; a failed run or an absent port changes only the
    // link lamp and its text, and leaves the device page grey.
    const struct {
        const char* language;
        std::uintptr_t first;
        int lamp;
        const char* key;
        bool deviceLampsGrey;
    } cases[] = {
        {"English", Outcome(OUTCOME_DONE, LIST_FULL_POLL), LAMP_GREEN, "IDC_STATIC_TM11a", false},
        {"Chinese", Outcome(OUTCOME_DONE, LIST_FULL_POLL), LAMP_GREEN, "IDC_STATIC_TM11a", false},
        {"English", Outcome(OUTCOME_FAILED, LIST_FULL_POLL), LAMP_RED, "IDC_STATIC_TM11b", true},
        {"Chinese", Outcome(OUTCOME_NO_PORT, 0), LAMP_GREY, "IDC_STATIC_TM11d", true},
    };
    // Also fixes the number of lamps on the device page at 19: adding or removing a CImageStatic
    // there fails the comparison even when every lamp is grey.
    const std::vector<int> allGrey(19, LAMP_GREY);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.key);
        OpenIn(c.language);
        ASSERT_FALSE(HasFatalFailure());
        {
            // The lock is confined to this block. std::mutex is not recursive, so holding it
            // during the clicks and posts below would hang any handler that locks it on this
            // thread.
            const std::lock_guard<std::mutex> lock(DefaultLink().stateLock);
            // An alarm is already present before the first outcome, so grey lamps prove that the
            // page waits for a result and not merely that there is nothing to show. The assignment
            // replaces all the bits, which is why the other lamp checked below is green after a
            // completed run.
            DefaultLink().deviceState.alarmBits = AL_HIGH_TEMP;
        }
        const std::string file = std::string(CALYX_BIN_DIR) + "/Language/" + c.language + ".ini";
        auto text = [&file](const char* key) {
            return QString::fromStdString(IniRead(file, "String", key));
        };
        // An empty expected text would match a blank lamp, so the key must be present for the
        // comparisons to mean anything.
        ASSERT_FALSE(text("IDC_STATIC_TM11f").isEmpty());
        EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY);
        EXPECT_EQ(Lamp()->text(), text("IDC_STATIC_TM11f"));
        EXPECT_EQ(DeviceLampImages(), allGrey);

        ClickButton(window.get(), IDC_START_STOP);
        EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY) << "Start alone measures nothing";
        Post(c.first);
        EXPECT_EQ(Lamp()->GetImage(), c.lamp);
        EXPECT_EQ(Lamp()->text(), text(c.key));
        const auto* highTemp = ControlById<CImageStatic>(window->DevicePage(), 1023);
        const auto* tecFault = ControlById<CImageStatic>(window->DevicePage(), 1027);
        if (c.deviceLampsGrey) {
            EXPECT_EQ(DeviceLampImages(), allGrey);
        } else {
            EXPECT_EQ(highTemp->GetImage(), LAMP_RED);
            EXPECT_EQ(tecFault->GetImage(), LAMP_GREEN);
        }

        // Stop is compared with what the lamps showed just before it, so the same check serves the
        // green, red and grey cases.
        const int shownImage = Lamp()->GetImage();
        const QString shownText = Lamp()->text();
        const int highTempImage = highTemp->GetImage();
        ClickButton(window.get(), IDC_START_STOP);
        EXPECT_EQ(Lamp()->GetImage(), shownImage) << "Stop keeps what was shown";
        EXPECT_EQ(Lamp()->text(), shownText);
        EXPECT_EQ(highTemp->GetImage(), highTempImage);
        // Called by hand so that the next case opens a fresh window. The framework calls it once
        // more after the test body, so a full run of four cases passes through it five times, and
        // it has to cope with a window that is already gone.
        TearDown();
    }
}

TEST_F(CalyxDlgTest, WriteProgressBarHasABorder) {
    auto* bar = Control<CTextProgressCtrl>(IDC_WRITE_PROGRESS);
    ASSERT_NE(bar, nullptr);
    // The bar's geometry is used directly as picture coordinates. That holds while the bar is a
    // direct child of the window and the device pixel ratio is 1; on a scaled display the grabbed
    // image would be larger than the geometry.
    const QImage picture = window->grab().toImage();
    const QRect area = bar->geometry();
    const QColor frame = bar->palette().color(QPalette::WindowText);
    // QRect's corner points lie inside the rectangle: for QRect(10, 20, 100, 16) the bottom right
    // is (109, 35), not (110, 36). The six points therefore fall on the outermost pixels of the
    // bar.
    for (const QPoint corner :
         {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight(),
          QPoint(area.center().x(), area.top()), QPoint(area.center().x(), area.bottom())})
        EXPECT_EQ(picture.pixelColor(corner), frame) << corner.x() << "," << corner.y();
    // One pixel further in, the background colour has to appear, so the frame is one pixel thick
    // at this corner and no progress fill covers it.
    EXPECT_EQ(picture.pixelColor(area.topLeft() + QPoint(1, 1)),
              bar->palette().color(QPalette::Base));
}

// The window's bands and gradient are filled over each exposed rectangle on its own, as
// the lamp and the progress bars expose a few small pieces of them: every piece must
// show what a whole painting shows there.
TEST_F(CalyxDlgTest, BackgroundPaintedInPiecesMatchesAWholePainting) {
    // Both images use the same format, so pixel() values can be compared directly.
    const QImage whole = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect page = window->DevicePage()->geometry();
    const QRect lamp = Control(IDC_STATUS_LAMP)->geometry();
    const QRect bar = Control<CTextProgressCtrl>(IDC_WRITE_PROGRESS)->geometry();
    // Adding to a QRegion forms a union. Walking it later yields rectangles that do not overlap,
    // which need not be the same ones added here.
    QRegion pieces;
    pieces += lamp.adjusted(-3, -3, 3, 3);                       // left band and gradient
    pieces += bar.adjusted(-2, -4, 2, 4);                        // the gradient alone
    // Twelve pixels from right() - 4 straddle the edge: with right() at 500 they run from 496 to
    // 507, five inside the page column and seven in the band beside it.
    pieces += QRect(page.right() - 4, 40, 12, 8);                // column and right band
    // Six columns lie left of the page and four inside it; four rows are the last of the page and
    // four are below it. The piece thus crosses both edges at the corner.
    pieces += QRect(page.left() - 6, page.bottom() - 3, 10, 8);  // all four meet
    QImage parts(whole.size(), QImage::Format_RGB32);
    // A marker colour tells pixels that were never painted from painted ones. The last check
    // relies on (0, 0) lying outside every piece.
    parts.fill(QColor(1, 2, 3));
    // The region's bounding rectangle lands at the offset given.
    window->render(&parts, pieces.boundingRect().topLeft(), pieces);
    // right() and bottom() are the last pixels inside a QRect, hence the <= in both loops. The
    // assertion stops at the first wrong pixel instead of reporting thousands.
    for (const QRect& piece : pieces)
        for (int y = piece.top(); y <= piece.bottom(); ++y)
            for (int x = piece.left(); x <= piece.right(); ++x)
                ASSERT_EQ(parts.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(parts.pixelColor(0, 0), QColor(1, 2, 3)) << "nothing painted outside the pieces";
}

using FirstFrameTest = CalyxDlgFixture;

// Only the page shown at first is made before the first frame; the other two and the
// window's icon follow it.
// Painted before they exist, the white page column is as wide as the parameter page, as
// it was when all three were made first.
TEST_F(FirstFrameTest, HiddenPagesFollowItAndTheColumnKeepsItsWidth) {
    UsePort(200);
    // The window is built and initialised by hand and not shown, so that the state before the
    // first frame can be examined. No events are processed up to the grab, which keeps deferred
    // work from running early.
    window = std::make_unique<CCalyxDlg>(DefaultLink());
    ASSERT_TRUE(window->OnInitDialog());
    window->StopClockTimer();
    window->StopWorkerThread();
    EXPECT_TRUE(window->findChildren<CParamDlg*>().isEmpty());
    EXPECT_TRUE(window->findChildren<CCurveDlg*>().isEmpty());
    // Without an icon of its own, QWidget::windowIcon() falls back to the application's icon, so
    // this check also needs the application to have none.
    EXPECT_TRUE(window->QWidget::windowIcon().isNull())
        << "the icon also waits for the first frame";

    // Grabbing paints the window without showing it. The picture must be taken before the wait
    // below, while the two hidden pages do not exist yet.
    const QImage first = window->grab().toImage();
    // Waiting runs the event loop, which gives the deferred creation its chance; it gives up after
    // five seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !window->findChildren<CParamDlg*>().isEmpty(); }, 5000));
    // Checked without a further wait: by the time the parameter page is seen, the curve page has
    // to exist too.
    EXPECT_EQ(window->findChildren<CCurveDlg*>().size(), 1);
    EXPECT_FALSE(window->QWidget::windowIcon().isNull());
    // The early picture is measured against the page made later. right() is the last pixel inside
    // the page, so that pixel must be white and the one after it must already show the band.
    const QRect column = window->ParamPage()->geometry();
    EXPECT_EQ(first.pixelColor(column.right(), 1), QColor(255, 255, 255));
    EXPECT_EQ(first.pixelColor(column.right() + 1, 1), QColor(227, 227, 227));
}

TEST_F(CalyxDlgTest, PageSelectorsShowExactlyOnePage) {
    struct Case {
        int selector;
        int shown;  // index into device, parameter, curve
    };
    // The curve selector is clicked twice in a row on purpose: a click on the selected page must
    // keep it rather than toggle it off.
    const Case cases[] = {
        {IDC_PAGE_PARAM, 1}, {IDC_PAGE_CURVE, 2}, {IDC_PAGE_CURVE, 2}, {IDC_PAGE_DEVICE, 0}};
    for (const Case& c : cases) {
        QTest::mouseClick(Control(c.selector), Qt::LeftButton);
        const QWidget* pages[3] = {window->DevicePage(), window->ParamPage(), window->CurvePage()};
        const int selectors[3] = {IDC_PAGE_DEVICE, IDC_PAGE_PARAM, IDC_PAGE_CURVE};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(pages[i]->isVisible(), i == c.shown) << "selector " << c.selector;
            EXPECT_EQ(Control<CStaticBtn>(selectors[i])->IsSelected(), i == c.shown);
        }
    }
    EXPECT_EQ(CyclicListId(), 0) << "page switching touches no list";
}

// From the keyboard: Tab moves from one page selector to the next, Space and Enter
// switch the page.
TEST_F(CalyxDlgTest, PageSelectorsWorkFromTheKeyboard) {
    // hasFocus() is true only in the active window, so without this the focus checks below could
    // fail even with a correct Tab order.
    window->activateWindow();
    Control(IDC_PAGE_DEVICE)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Control(IDC_PAGE_DEVICE)->hasFocus());
    // The key goes to whatever holds the focus at that moment, not to a fixed control, so a broken
    // Tab order shows up at the next assertion.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(Control(IDC_PAGE_PARAM)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(window->ParamPage()->isVisible());
    EXPECT_FALSE(window->DevicePage()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(Control(IDC_PAGE_CURVE)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(window->CurvePage()->isVisible());
    EXPECT_FALSE(window->ParamPage()->isVisible());
    // A screen reader is given the same name that is visible on the selector.
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(Control(IDC_PAGE_CURVE))->text(QAccessible::Name),
        Control<CStaticBtn>(IDC_PAGE_CURVE)->text());
}

TEST_F(CalyxDlgTest, StartInstallsTheFullListAndStopClearsIt) {
    ClickButton(window.get(), IDC_START_STOP);
    {
        // The list fields are read under the queue lock, and the block ends before the Stop click
        // so that the click's handler can take the lock itself.
        const std::lock_guard<std::mutex> lock(queueLock);
        EXPECT_EQ(linkState.cyclicListId, LIST_FULL_POLL);
        EXPECT_EQ(linkState.cyclicInterval, POLL_INTERVAL_MS);
        EXPECT_EQ(linkState.cyclicTarget, TargetOf(window.get()));
        for (int i = 0; i < 7; ++i) EXPECT_EQ(linkState.cyclicList[i], FULL_POLL_COMMANDS[i]);
    }
    EXPECT_EQ(window->PollActive(), 1);
    EXPECT_EQ(StartStopText(), QStringLiteral("Stop"));

    ClickButton(window.get(), IDC_START_STOP);
    EXPECT_EQ(CyclicListId(), 0);
    // Besides clearing the cyclic list, Stop asks a list that is already running to break off.
    EXPECT_EQ(linkState.abortRequest.load(), 1);
    EXPECT_EQ(StartStopText(), QStringLiteral("Start"));
}

TEST_F(CalyxDlgTest, ProgressShowsTheBarAndOutcomesBringTheLampBack) {
    ClickButton(window.get(), IDC_START_STOP);
    auto* bar = Control<QProgressBar>(IDC_LIST_PROGRESS);
    // The value goes up and then back down, so the bar has to follow each report and not only
    // grow. The first report, 0, must already bring the bar up.
    for (int perMille : {0, 1000, 500}) {
        Post(static_cast<std::uintptr_t>(perMille), LIST_FULL_POLL);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(Lamp()->Covered());
        EXPECT_EQ(bar->value(), perMille);
    }
    Post(Outcome(OUTCOME_ABORTED, LIST_FULL_POLL), OUTCOME_LPARAM);
    EXPECT_TRUE(LampShowing()) << "an aborted run gives the lamp back";
    EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Not connected")) << "an aborted run measured nothing";
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_REFRESH) << "aborted changes nothing";

    ClickButton(window.get(), IDC_START_STOP);
    Post(700, LIST_SHORT_POLL);
    EXPECT_TRUE(LampShowing()) << "progress after Stop leaves the lamp";
    Post(700, 9);
    EXPECT_TRUE(LampShowing()) << "other list ids are ignored";
    EXPECT_EQ(watcher->shows, 0);
}

TEST_F(CalyxDlgTest, FullListSuccessSwitchesToTheShortListOnlyWhilePolling) {
    ClickButton(window.get(), IDC_START_STOP);
    // A completed full list leads to the short one; a failed short list falls back to the full
    // one, so that everything is read again once the unit answers.
    Post(Outcome(OUTCOME_DONE, LIST_FULL_POLL), OUTCOME_LPARAM);
    EXPECT_EQ(CyclicListId(), LIST_SHORT_POLL);
    Post(Outcome(OUTCOME_FAILED, LIST_SHORT_POLL), OUTCOME_LPARAM);
    EXPECT_EQ(CyclicListId(), LIST_FULL_POLL);
    EXPECT_EQ(watcher->shows, 1);

    // Stop cannot recall an outcome that is already in the event queue, so the window has to check
    // its polling state when the outcome arrives.
    ClickButton(window.get(), IDC_START_STOP);
    Post(Outcome(OUTCOME_DONE, LIST_FULL_POLL), OUTCOME_LPARAM);
    EXPECT_EQ(CyclicListId(), 0) << "a late success after Stop installs nothing";
}

TEST_F(CalyxDlgTest, PageCommandOutcomesShowTheLinkWithoutTouchingThePoll) {
    // Forwarded by the device page exactly as it forwards its own lists' outcomes.
    emit window->DevicePage()->LinkOutcome(Outcome(OUTCOME_FAILED, LIST_DEVICE_CMD),
                                           OUTCOME_LPARAM);
    // The outcome is waited for rather than expected on return from emit. A failure can be
    // recognised by its message; the success below raises none, so there the lamp is watched
    // instead.
    ASSERT_TRUE(QTest::qWaitFor([this] { return watcher->shows == 1; }, 5000));
    EXPECT_EQ(watcher->texts[0], QStringLiteral("No answer from the unit"));
    EXPECT_EQ(Lamp()->GetImage(), LAMP_RED);
    EXPECT_EQ(CyclicListId(), 0);

    emit window->ParamPage()->LinkOutcome(Outcome(OUTCOME_DONE, LIST_PARAM_WRITE), OUTCOME_LPARAM);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Lamp()->GetImage() == LAMP_GREEN; }, 5000));
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Link OK"));
    EXPECT_EQ(CyclicListId(), 0);
}

TEST_F(CalyxDlgTest, AChangedFailureWhileTheMessageIsUpClosesItAndIsAnnouncedNextTime) {
    // The first failure is recorded and its message opens; this callback then posts a different
    // one from inside that message's loop. The nested outcome changes the lamp and closes the
    // message but opens none of its own, so the count stays at 1 and the callback does not run
    // again.
    watcher->onShow = [this] {
        // Handled inside the message's own modal loop.
        Post(Outcome(OUTCOME_NO_PORT, 0), OUTCOME_LPARAM);
    };
    Post(Outcome(OUTCOME_FAILED, LIST_PARAM_READ), OUTCOME_LPARAM);
    ASSERT_EQ(watcher->shows, 1);
    EXPECT_FALSE(window->LinkMessageBox()->HasWindow());
    EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Port not present"));
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_NO_ANSWER)
        << "the nested announcement stopped before recording its condition";

    // Left in place, the callback would post another outcome from inside the next message. The
    // recorded condition is still the old one, so the same outcome now counts as new and is
    // announced.
    watcher->onShow = nullptr;
    Post(Outcome(OUTCOME_NO_PORT, 0), OUTCOME_LPARAM);
    ASSERT_EQ(watcher->shows, 2);
    EXPECT_EQ(watcher->texts[1], QStringLiteral("Port not present\nCOM200"));
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_NO_PORT);

    Post(Outcome(OUTCOME_NO_PORT, 0), OUTCOME_LPARAM);
    EXPECT_EQ(watcher->shows, 2) << "a persisting condition is announced once";
}

TEST_F(CalyxDlgTest, OpenFailureShowsTheYellowLamp) {
    Post(Outcome(OUTCOME_OPEN_FAILED, 0), OUTCOME_LPARAM);
    ASSERT_EQ(watcher->shows, 1);
    EXPECT_EQ(watcher->texts[0], QStringLiteral("Port cannot be opened\nCOM200"));
    EXPECT_EQ(Lamp()->GetImage(), LAMP_YELLOW);
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_OPEN_FAILED);
}

TEST_F(CalyxDlgTest, ClockTicksWriteTheTimeAndEleventhTickRefreshesTheCondition) {
    // Single digits are padded with zeros, so the clock text keeps a constant width.
    EXPECT_EQ(FormatClockText(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2))),
              QStringLiteral("2024-03-05 09:07:02"));
    linkState.linkStatusShown = LINK_SHOWN_NO_PORT;
    // Ticks 1 to STATUS_TICKS - 1 leave the condition alone; the next one resets it and the
    // counter. After the reset, a condition that still persists counts as new and is announced
    // again. No events are processed between the calls, so a running timer cannot add a tick.
    for (int tick = 0; tick < STATUS_TICKS - 1; ++tick) window->OnClockTick();
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_NO_PORT);
    window->OnClockTick();
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_REFRESH);
    EXPECT_EQ(window->TicksSinceMessage(), 0);
    const QRegularExpression clockFormat(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(clockFormat.match(Control<QLabel>(IDC_CLOCK)->text()).hasMatch());
}

TEST_F(CalyxDlgTest, EscapeAndEnterDoNothingInTheMainWindow) {
    auto* start = Control<QAbstractButton>(IDC_START_STOP);
    start->setFocus();
    // A QDialog normally answers Enter by clicking its default button and Escape by rejecting.
    // Return and the keypad's Enter are different key codes, so both are tried.
    QTest::keyClick(start, Qt::Key_Return);
    QTest::keyClick(start, Qt::Key_Enter);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(start, Qt::Key_Escape);
    EXPECT_EQ(window->PollActive(), 0);
    EXPECT_TRUE(window->isVisible());
    // 0 is also the value of QDialog::Rejected, so it is the visibility check above that proves
    // the window was not closed.
    EXPECT_EQ(window->result(), 0);
}

TEST_F(CalyxDlgTest, EngineerLevelNeedsThePasswordAndCancelKeepsTheTechnician) {
    auto* technician = Control<QRadioButton>(IDC_TECHNICIAN);
    auto* engineer = Control<QRadioButton>(IDC_ENGINEER);

    WhenModal<CPasswordDlg>([](CPasswordDlg* dialog) { ClickButton(dialog, IDCANCEL); });
    QTest::mouseClick(engineer, Qt::LeftButton);
    // The click has already moved the check mark to the engineer button when the dialog opens, so
    // cancelling has to move it back.
    EXPECT_TRUE(technician->isChecked());
    EXPECT_EQ(engineerMode, 0);

    // A wrong password first: the error message, then the right one in the same dialog.
    QString errorText;
    WhenModal<CPasswordDlg>([&errorText](CPasswordDlg* dialog) {
        auto* edit = qobject_cast<QLineEdit*>(ControlById(dialog, 1115));
        QTest::keyClicks(edit, QStringLiteral("qz7-w2x!"));
        // Registered before Return is pressed, because that key press opens the error box and does
        // not return until the box has closed.
        WhenModal<QMessageBox>([&errorText, dialog, edit](QMessageBox* box) {
            errorText = box->text();
            box->accept();
            // Typing is put off until the box's own loop has ended; at this point the box is still
            // modal above the password dialog. With the dialog as the timer's context, the call is
            // dropped if the dialog is destroyed first.
            QTimer::singleShot(0, dialog, [edit] {
                edit->clear();
                QTest::keyClicks(edit, QString::fromLatin1(TEST_PASSWORD));
                QTest::keyClick(edit, Qt::Key_Return);
            });
        });
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::mouseClick(engineer, Qt::LeftButton);
    EXPECT_EQ(errorText, QStringLiteral("Wrong password. Please try again."));
    EXPECT_TRUE(engineer->isChecked());
    EXPECT_EQ(engineerMode, 1);

    // Already engineer: no password asked (a dialog would hold the click until closed).
    bool asked = false;
    WhenModal<QDialog>([&asked](QDialog* dialog) {
        asked = true;
        dialog->reject();
    });
    QTest::mouseClick(engineer, Qt::LeftButton);
    // The handler was never used and would otherwise seize the next dialog to open, writing to a
    // local variable that may be gone by then.
    CancelModalWatchers();
    EXPECT_FALSE(asked);
    EXPECT_EQ(engineerMode, 1);
}

TEST_F(CalyxDlgTest, LeavingTheEngineerLevelAsksAndCancelKeepsIt) {
    auto* technician = Control<QRadioButton>(IDC_TECHNICIAN);
    auto* engineer = Control<QRadioButton>(IDC_ENGINEER);
    // Enters the engineer level without the password. setChecked() emits no clicked signal, so the
    // mode and the button are both set by hand to agree with each other.
    engineerMode = 1;
    engineer->setChecked(true);

    QString question;
    WhenModal<QMessageBox>([&question](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(technician, Qt::LeftButton);
    EXPECT_EQ(question, QStringLiteral("Leave the engineer level?"));
    EXPECT_TRUE(engineer->isChecked());
    EXPECT_EQ(engineerMode, 1);

    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    QTest::mouseClick(technician, Qt::LeftButton);
    EXPECT_TRUE(technician->isChecked());
    EXPECT_EQ(engineerMode, 0);
}

TEST_F(CalyxDlgTest, AfterALanguageChangeStartStopMatchesThePollingState) {
    ClickButton(window.get(), IDC_START_STOP);
    WhenModal<CLanguageDlg>([](CLanguageDlg* dialog) {
        auto* list =
            qobject_cast<QComboBox*>(ControlById(dialog, CLanguageDlg::IDC_COMBO_LANGUAGE));
        // findText() returns -1 for a missing entry, which would clear the selection, so the list
        // has to offer this exact name.
        list->setCurrentIndex(list->findText(QStringLiteral("Chinese")));
        ClickButton(dialog, IDOK);
    });
    ClickButton(window.get(), IDC_LANGUAGE);

    const std::string chinese = std::string(CALYX_BIN_DIR) + "/Language/Chinese.ini";
    auto chineseText = [&chinese](const char* key) {
        return QString::fromStdString(IniRead(chinese, "String", key));
    };
    ASSERT_FALSE(chineseText("IDC_BUTTON_TM5b").isEmpty());
    // Polling is still on, so the reloaded button must carry the translated Stop text; simply
    // loading the default label would show Start.
    EXPECT_EQ(StartStopText(), chineseText("IDC_BUTTON_TM5b"));
    EXPECT_EQ(Control<QAbstractButton>(IDC_OPTIONS)->text(), chineseText("IDC_BUTTON_TM1"));
    ClickButton(window.get(), IDC_START_STOP);
    EXPECT_EQ(StartStopText(), chineseText("IDC_BUTTON_TM5a"));
}

TEST_F(CalyxDlgTest, ALanguageChangeShowsTheLinkConditionInTheNewLanguage) {
    const struct {
        int shown;
        int lamp;
        const char* key;
    } conditions[] = {
        {LINK_SHOWN_NO_PORT, LAMP_GREY, "IDC_STATIC_TM11d"},
        {LINK_SHOWN_OPEN_FAILED, LAMP_YELLOW, "IDC_STATIC_TM11c"},
        {LINK_SHOWN_NO_ANSWER, LAMP_RED, "IDC_STATIC_TM11b"},
        {LINK_SHOWN_REFRESH, LAMP_GREY, "IDC_STATIC_TM11e"},
    };
    // The first loop ends in English and each later pair begins with Chinese, so every switch
    // below is a real change of language.
    const char* languages[] = {"Chinese", "English"};
    auto fileText = [](const char* language, const char* key) {
        const std::string file = std::string(CALYX_BIN_DIR) + "/Language/" + language + ".ini";
        return QString::fromStdString(IniRead(file, "String", key));
    };
    for (const char* language : languages) {
        SwitchLanguage(language);
        EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY);
        EXPECT_EQ(Lamp()->text(), fileText(language, "IDC_STATIC_TM11f"))
            << "before any outcome, in " << language;
    }
    // Once an outcome has arrived, the reset condition is shown with a different text from the one
    // used before any outcome, which is why the last row above has its own key.
    Post(Outcome(OUTCOME_DONE, LIST_PARAM_WRITE), OUTCOME_LPARAM);
    for (const auto& c : conditions) {
        for (const char* language : languages) {
            SCOPED_TRACE(std::string(c.key) + " in " + language);
            // Set directly rather than through an outcome, so no status message opens and the
            // language change alone has to redraw the lamp.
            linkState.linkStatusShown = c.shown;
            // A different image first, so the change must come from the language change.
            Lamp()->SetImage(c.lamp == LAMP_GREEN ? LAMP_RED : LAMP_GREEN);
            SwitchLanguage(language);
            const std::string file = std::string(CALYX_BIN_DIR) + "/Language/" + language + ".ini";
            const QString expected = QString::fromStdString(IniRead(file, "String", c.key));
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(Lamp()->GetImage(), c.lamp);
            EXPECT_EQ(Lamp()->text(), expected);
            EXPECT_EQ(linkState.linkStatusShown.load(), c.shown)
                << "a language change keeps the condition";
        }
    }
}

// Help opens the user manual of the language in use in the desktop's browser.
TEST_F(CalyxDlgTest, HelpOpensTheManualOfTheLanguageInUse) {
    QTextBrowser browser;  // stands in for the desktop's handler of file URLs
    // The handler applies to the whole process, so it is removed again at the end of the test. Qt
    // calls the browser's setSource slot with the URL.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "setSource");
    const struct {
        const char* language;
        const char* page;
    } cases[] = {{"English", "index.html"}, {"Chinese", "index.zh.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        SwitchLanguage(c.language);
        // Clears the previous address, so a Help click that opens nothing cannot pass on the
        // result of the case before.
        browser.setSource(QUrl());
        ClickButton(window.get(), IDC_HELP);
        const QString expected =
            QFileInfo(QStringLiteral(CALYX_BIN_DIR "/manual/") + QString::fromLatin1(c.page))
                .absoluteFilePath();
        EXPECT_EQ(browser.source().toLocalFile(), expected);
        QFile page(expected);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        EXPECT_TRUE(html.contains("<h1>Calyx")) << "a page built from the manual's source";
        EXPECT_TRUE(html.contains("usermod -aG dialout"));
        EXPECT_TRUE(html.contains("calyx-cli"));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(CalyxDlgTest, ProgramEndClosesOpenDialogsThenTheWindow) {
    // As SIGTERM does: from inside the password dialog's loop, nested in a click.
    WhenModal<CPasswordDlg>([this](CPasswordDlg*) { CloseProgram(window.get()); });
    // Returns only after the program end has unwound the dialog's loop. The window object still
    // exists then, because the fixture owns it, so it can be asked whether it is hidden.
    QTest::mouseClick(Control(IDC_ENGINEER), Qt::LeftButton);
    EXPECT_EQ(engineerMode, 0);
    EXPECT_TRUE(Control<QRadioButton>(IDC_TECHNICIAN)->isChecked());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(CalyxDlgTest, ProgramEndClosesTheStatusMessage) {
    watcher->onShow = [this] { CloseProgram(window.get()); };
    Post(Outcome(OUTCOME_FAILED, LIST_FULL_POLL), OUTCOME_LPARAM);
    EXPECT_EQ(watcher->shows, 1);
    EXPECT_FALSE(window->LinkMessageBox()->HasWindow());
    EXPECT_FALSE(window->isVisible());
}

// The window swallows its own Escape and Enter, not those of the status message.
TEST_F(CalyxDlgTest, EscapeAndEnterCloseTheStatusMessage) {
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        bool stillOpen = false;
        watcher->onShow = [this, key, &stillOpen] {
            CMessageBoxDlg* box = window->LinkMessageBox();
            QTest::keyClick(box, key);
            stillOpen = box->isVisible();
            // If the key did not close the message, OK does; otherwise the modal loop would keep
            // Post from returning and the test would hang instead of failing.
            if (stillOpen) ClickButton(box, IDOK);
        };
        // Both passes post the same outcome, and a condition already recorded is not announced
        // again. Without this reset the second key would never meet a message.
        linkState.linkStatusShown = LINK_SHOWN_REFRESH;
        Post(Outcome(OUTCOME_NO_PORT, 0), OUTCOME_LPARAM);
        EXPECT_FALSE(stillOpen);
        EXPECT_FALSE(window->LinkMessageBox()->HasWindow());
    }
    EXPECT_EQ(watcher->shows, 2);
}

// Holds each verification of the factory codes at its start until released.
class VerificationGate {
public:
    // Counts the caller before blocking it, so Entered() reveals that a verification is being
    // held. Once released, the gate stays open: later callers are counted but pass straight
    // through.
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        // Waiting gives up the mutex, so the test thread can call Entered() and Release()
        // meanwhile. The predicate covers spurious wake-ups and a release that came before the
        // wait.
        changed_.wait(lock, [this] { return released_; });
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int Entered() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    bool Released() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

// The factory flags: exact, case-sensitive matches of the stored codes only, verified
// while the window is already on screen.
class CalyxDlgFactoryTest : public CalyxDlgFixture {
protected:
    void TearDown() override {
        // Opens the gate first, since a check still held there could never end. Then the window
        // goes, the hook gives up its copy of the gate, and last the remaining threads are
        // awaited.
        gate->Release();
        CalyxDlgFixture::TearDown();
        CFactoryAccessCheck::SetGateForTests(nullptr);
        EXPECT_TRUE(WaitForCheckThreads());
    }

    // Each check takes a copy of the gate, so the gate is ours alone again once every
    // check thread has ended.
    void HoldVerifications() {
        CFactoryAccessCheck::SetGateForTests([held = gate] { held->Enter(); });
    }
    bool WaitForCheckThreads() {
        // The fixture, the installed hook and a running check each hold a reference, so the count
        // is at least 3 during a held check. It can reach 1 only after the hook has been cleared
        // as well.
        return QTest::qWaitFor([this] { return gate.use_count() == 1; }, 10000);
    }
    void WaitForFactoryAccess() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->FactoryAccessApplied(); }, 10000));
    }
    void WriteCodes(const std::string& purview, const std::string& eeprom) {
        IniWrite(configFile, "Factory", "PURVIEW", purview);
        IniWrite(configFile, "Factory", "EEPROM", eeprom);
    }

    // What the flags show on the pages.
    bool SetSerialShown() const {
        // isVisibleTo() asks whether the button would show if its page did, so the answer is right
        // even while another page is in front.
        return ControlById(window->DevicePage(), IDC_SET_SERIAL)->isVisibleTo(window->DevicePage());
    }
    bool IdentityEditable() const {
        // Both fields have to be writable; one read-only field is enough for false.
        return !ControlById<QLineEdit>(window->DevicePage(), IDC_DEVICE_NAME)->isReadOnly() &&
               !ControlById<QLineEdit>(window->DevicePage(), IDC_HARDWARE_VERSION)->isReadOnly();
    }
    bool FactoryParametersEnabled() const {
        return ControlById(window->ParamPage(), IDC_P_PID_MODE)->isEnabled() &&
               ControlById(window->ParamPage(), IDC_P_INNER_POLES)->isEnabled();
    }

    // Shared ownership keeps the gate alive for a check thread that outlives the window.
    std::shared_ptr<VerificationGate> gate = std::make_shared<VerificationGate>();
};

TEST_F(CalyxDlgFactoryTest, EepromButtonAndFactoryModeFollowTheAccessCodes) {
    struct Case {
        std::string purview;
        std::string eeprom;
        int factory;
        int eepromShown;
    };
    const std::string code = TEST_EEPROM_CODE;
    std::string upper = code;
    // The cast to unsigned char is needed because toupper() is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The two codes act independently, as the second row shows. The third row differs from the
    // stored code only in letter case and the fourth has one character too many; neither may
    // unlock anything. Rows that expect 0 follow rows that set 1, so a new window must not inherit
    // the earlier flags.
    const Case cases[] = {
        {TEST_FACTORY_CODE, code, 1, 1},
        {TEST_FACTORY_CODE, "", 1, 0},
        {"", upper, 0, 0},
        {std::string(TEST_FACTORY_CODE) + "x", code + "x", 0, 0},
        {"", "", 0, 0},
    };
    UsePort(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.purview + " / " + c.eeprom);
        WriteCodes(c.purview, c.eeprom);
        OpenWindow();
        window->StopWorkerThread();
        WaitForFactoryAccess();
        EXPECT_EQ(factoryMode, c.factory);
        EXPECT_EQ(eepromButtonEnabled, c.eepromShown);
        EXPECT_EQ(Control(IDC_EEPROM)->isVisible(), c.eepromShown == 1);
        EXPECT_EQ(SetSerialShown(), c.factory == 1);
        EXPECT_EQ(FactoryParametersEnabled(), c.factory == 1);
        EXPECT_EQ(IdentityEditable(), c.eepromShown == 1);
        window.reset();
    }
}

TEST_F(CalyxDlgFactoryTest, WindowShowsInTheTechniciansViewUntilTheCodesAreVerified) {
    UsePort(200);
    WriteCodes(TEST_FACTORY_CODE, TEST_EEPROM_CODE);
    window = std::make_unique<CCalyxDlg>(DefaultLink());
    ASSERT_TRUE(window->OnInitDialog());
    // Initialisation has not waited for the hashing.
    EXPECT_EQ(factoryMode, 0);
    EXPECT_EQ(eepromButtonEnabled, 0);
    window.reset();

    // Installed after the first window has gone, so its check is not counted and the first entry
    // seen below belongs to the second window.
    HoldVerifications();
    OpenWindow();
    window->StopWorkerThread();
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate->Entered() == 1; }, 10000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->FactoryAccessApplied());
    EXPECT_EQ(factoryMode, 0);
    EXPECT_FALSE(Control(IDC_EEPROM)->isVisible());
    EXPECT_FALSE(SetSerialShown());
    EXPECT_FALSE(IdentityEditable());
    EXPECT_FALSE(FactoryParametersEnabled());

    // Typed on the parameter page before the result: it stays.
    ClickButton(window.get(), IDC_PAGE_PARAM);
    auto* edit = ControlById<QLineEdit>(window->ParamPage(), IDC_P_SET_POINT);
    // Selecting the old value first makes the typed text replace it instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("21.5"));
    ASSERT_EQ(edit->text(), QStringLiteral("21.5"));

    gate->Release();
    WaitForFactoryAccess();
    EXPECT_EQ(factoryMode, 1);
    EXPECT_EQ(eepromButtonEnabled, 1);
    EXPECT_TRUE(Control(IDC_EEPROM)->isVisible());
    EXPECT_TRUE(SetSerialShown());
    EXPECT_TRUE(IdentityEditable());
    EXPECT_TRUE(FactoryParametersEnabled());
    EXPECT_EQ(edit->text(), QStringLiteral("21.5"));
    // One entry for each of the two codes; the second passed the open gate without being held.
    EXPECT_EQ(gate->Entered(), 2);
}

// Closing during the first verification: the window does not wait for it, the second
// code is not verified, and nothing arrives afterwards.
TEST_F(CalyxDlgFactoryTest, ClosingDuringTheCheckNeitherWaitsNorVerifiesTheSecondCode) {
    UsePort(200);
    WriteCodes(TEST_FACTORY_CODE, TEST_EEPROM_CODE);
    HoldVerifications();
    OpenWindow();
    window->StopWorkerThread();
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate->Entered() == 1; }, 10000));

    // Releases the verification in any case, so a close that waited for it ends too.
    std::atomic<bool> closed{false};
    // Lets go after about two seconds (200 times 10 ms), so a close that blocks on the check fails
    // the test instead of hanging it. The gate is captured by value; closed is a reference and
    // stays valid because the thread is joined before the test ends.
    std::thread releaser([held = gate, &closed] {
        for (int i = 0; i < 200 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held->Release();
    });
    window.reset();
    closed = true;
    EXPECT_FALSE(gate->Released()) << "the close waited for the verification";
    // The thread holds its own copy of the gate, so it has to finish before the wait for the
    // reference count can succeed.
    releaser.join();
    CFactoryAccessCheck::SetGateForTests(nullptr);
    ASSERT_TRUE(WaitForCheckThreads());
    // Delivers whatever the ended check might still have posted, so the zeros below are read after
    // any late result would have arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(gate->Entered(), 1);
    EXPECT_EQ(factoryMode, 0);
    EXPECT_EQ(eepromButtonEnabled, 0);
}

TEST_F(CalyxDlgFactoryTest, EepromButtonAsksForTheDumpFile) {
    UsePort(200);
    IniWrite(configFile, "Factory", "EEPROM", TEST_EEPROM_CODE);
    OpenWindow();
    window->StopWorkerThread();
    WaitForFactoryAccess();
    ASSERT_TRUE(Control(IDC_EEPROM)->isVisible());
    QString suggested;
    WhenModal<QFileDialog>([&suggested](QFileDialog* dialog) {
        // value(0) gives an empty string when nothing is preselected, where a plain index would
        // run out of range.
        suggested = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    ClickButton(window.get(), IDC_EEPROM);
    // The quoted parts of the format are literal text and only the middle is replaced: on 5 March
    // 2024 the name ends in Vost-20240305.hex.
    EXPECT_TRUE(
        suggested.endsWith(QDate::currentDate().toString(QStringLiteral("'Vost-'yyyyMMdd'.hex'"))))
        << suggested.toStdString();
}

}  // namespace
