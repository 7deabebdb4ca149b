// The main window against the simulated unit on a pseudo-terminal: the poll lists, the
// link lamp and the status message as the engine reports real runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>

#include "app/TraceFile.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "pages/CurveDlg.h"
#include "pages/DeviceInfoDlg.h"
#include "sim/SimulatedUnit.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

constexpr int LINK_TIMEOUT_MS = 15000;

// A loopback TCP port that was free a moment ago: connecting to it is refused.
int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

class CalyxDlgLinkTest : public CalyxDlgFixture {
protected:
    void SetUp() override {
        CalyxDlgFixture::SetUp();
        if (HasFatalFailure()) return;
        StartUnit();
        if (HasFatalFailure()) return;
        OpenWindow();
        if (HasFatalFailure()) return;
        recorder = std::make_unique<NotificationRecorder>(window.get());
        watcher = std::make_unique<MessageWatcher>(window.get());
    }
    void TearDown() override {
        watcher.reset();
        recorder.reset();
        CalyxDlgFixture::TearDown();
    }

    void SetSilent(bool silent) {
        SimFaultSettings faults;
        faults.silent = silent;
        unit->SetFaults(faults);
    }

    // Starts polling and waits until the short list has been answered once.
    void PollUntilShortList() {
        ClickButton(window.get(), IDC_START_STOP);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return recorder->Outcomes(OUTCOME_DONE, LIST_SHORT_POLL) >= 1; },
            LINK_TIMEOUT_MS));
    }

    std::unique_ptr<NotificationRecorder> recorder;
    std::unique_ptr<MessageWatcher> watcher;
};

TEST_F(CalyxDlgLinkTest, StartRunsTheFullListThenTheShortListWithTheGreenLamp) {
    PollUntilShortList();

    const std::vector<std::string> expected = {"42", "43", "44", "47", "51",
                                               "81", "42", "43", "44"};
    const std::vector<std::string> received = ReceivedCommands();
    ASSERT_GE(received.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 9), expected);
    EXPECT_EQ(recorder->Outcomes(OUTCOME_DONE, LIST_FULL_POLL), 1);
    EXPECT_EQ(CyclicListId(), LIST_SHORT_POLL);
    EXPECT_EQ(Lamp()->GetImage(), LAMP_GREEN);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Link OK"));
    EXPECT_TRUE(LampShowing());
    EXPECT_EQ(linkState.linkStatusShown.load(), LINK_SHOWN_ANSWERED);
    EXPECT_EQ(Control<QAbstractButton>(IDC_START_STOP)->text(), QStringLiteral("Stop"));
    EXPECT_EQ(watcher->shows, 0);
}

// calyx --trace FILE: the engine's lines in the file, the frames of the full list among them.
TEST_F(CalyxDlgLinkTest, TraceFileHoldsEveryFrame) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const std::string path = work.filePath(QStringLiteral("trace.txt")).toStdString();
    std::string failure;
    ASSERT_TRUE(StartTraceFile(path, failure)) << failure;
    PollUntilShortList();
    window->StopWorkerThread();
    ASSERT_TRUE(FinishTraceFile(failure)) << failure;

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    int sent = 0;
    int received = 0;
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (TX|RX) ~"));
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(timed.match(QString::fromLatin1(line)).hasMatch()) << line.toStdString();
        sent += line.contains(" TX ~") ? 1 : 0;
        received += line.contains(" RX ~") ? 1 : 0;
    }
    EXPECT_GE(sent, 9);
    EXPECT_GE(received, 9);
}

TEST_F(CalyxDlgLinkTest, FailedShortPollShowsTheRedLampAndOneMessageAndReturnsToTheFullList) {
    PollUntilShortList();
    SetSilent(true);

    // The short list fails, then the full list it falls back to fails as well.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return recorder->Outcomes(OUTCOME_FAILED, LIST_FULL_POLL) >= 1; },
                        LINK_TIMEOUT_MS));
    EXPECT_EQ(recorder->Outcomes(OUTCOME_FAILED, LIST_SHORT_POLL), 1);
    EXPECT_EQ(CyclicListId(), LIST_FULL_POLL);
    ASSERT_EQ(watcher->shows, 1);
    EXPECT_EQ(watcher->texts[0], QStringLiteral("No answer from the unit"));
    EXPECT_EQ(watcher->lampImages[0], LAMP_RED);
    EXPECT_EQ(Lamp()->GetImage(), LAMP_RED);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("No answer from the unit"));
    EXPECT_TRUE(LampShowing());
}

TEST_F(CalyxDlgLinkTest, RecoveryClosesTheOpenMessageAndTurnsTheLampGreen) {
    PollUntilShortList();
    // The message stays up; the unit answers again while it is on screen.
    watcher->onShow = [this] { SetSilent(false); };
    SetSilent(true);

    ASSERT_TRUE(QTest::qWaitFor([this] { return watcher->shows == 1; }, LINK_TIMEOUT_MS));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !window->LinkMessageBox()->HasWindow() &&
                   recorder->Outcomes(OUTCOME_DONE, LIST_FULL_POLL) >= 2;
        },
        LINK_TIMEOUT_MS));
    EXPECT_FALSE(window->LinkMessageBox()->isVisible());
    EXPECT_EQ(Lamp()->GetImage(), LAMP_GREEN);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Link OK"));
    EXPECT_EQ(watcher->shows, 1);
}

TEST_F(CalyxDlgLinkTest, MissingPortIsAnnouncedOnceThenAgainElevenTicksAfterTheMessageClosed) {
    UsePort(200);  // no such port and no mapping
    ClickButton(window.get(), IDC_START_STOP);
    auto noPortOutcomes = [this] { return recorder->Outcomes(OUTCOME_NO_PORT, 0); };

    ASSERT_TRUE(QTest::qWaitFor([&] { return noPortOutcomes() >= 3; }, LINK_TIMEOUT_MS));
    ASSERT_EQ(watcher->shows, 1);
    // The message names the reason and the port; the lamp keeps the short text.
    EXPECT_EQ(watcher->texts[0],
              QStringLiteral("Port not present\nThe port does not exist.\nCOM200"));
    EXPECT_EQ(Lamp()->GetImage(), LAMP_GREY);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Port not present"));

    for (int tick = 0; tick < STATUS_TICKS - 1; ++tick) window->OnClockTick();
    int seen = noPortOutcomes();
    ASSERT_TRUE(QTest::qWaitFor([&] { return noPortOutcomes() >= seen + 2; }, LINK_TIMEOUT_MS));
    EXPECT_EQ(watcher->shows, 1) << "ten ticks are not enough";

    window->OnClockTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->shows == 2; }, LINK_TIMEOUT_MS));
    EXPECT_EQ(watcher->texts[1], watcher->texts[0]);
}

// A port on a device server that turns the connection away: the message says why and
// names the server; the lamp's text stays the short one.
TEST_F(CalyxDlgLinkTest, RefusedDeviceServerIsNamedInTheMessage) {
    const int closedPort = UnusedLoopbackPort();
    ASSERT_GT(closedPort, 0);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(closedPort);
    IniWrite(configFile, "Ports", "COM9", address);
    UsePort(9);
    ClickButton(window.get(), IDC_START_STOP);

    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->shows >= 1; }, LINK_TIMEOUT_MS));
    const QString server = QStringLiteral("TCP 127.0.0.1:%1 (COM9)").arg(closedPort);
    EXPECT_EQ(watcher->texts[0], QStringLiteral("Port cannot be opened\n"
                                                "The device server refused the connection.\n") +
                                     server);
    EXPECT_EQ(Lamp()->text(), QStringLiteral("Port cannot be opened"));
}

TEST_F(CalyxDlgLinkTest, StartThenStopAtOnceLeavesNoCyclicListAndTheLampShowing) {
    ClickButton(window.get(), IDC_START_STOP);
    ClickButton(window.get(), IDC_START_STOP);
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        EXPECT_EQ(linkState.cyclicList[0], 0);
        EXPECT_EQ(linkState.cyclicListId, 0);
    }
    EXPECT_EQ(linkState.abortRequest.load(), 1);
    EXPECT_EQ(window->PollActive(), 0);
    EXPECT_EQ(Control<QAbstractButton>(IDC_START_STOP)->text(), QStringLiteral("Start"));
    EXPECT_TRUE(LampShowing());

    // Whatever the aborted run still reports (if the worker took the list at all), the
    // lamp stays in place of the bar.
    QTest::qWait(400);
    EXPECT_TRUE(LampShowing());
    EXPECT_EQ(watcher->shows, 0);
}

// The curve page on the real poll: Start restarts the chart, every completed poll (the
// full list, then the short ones) adds the whole seconds since the last sample with the
// temperature it read, and Stop leaves the samples where they are.
class CalyxDlgCurveTest : public CalyxDlgLinkTest {
protected:
    void SetUp() override {
        CalyxDlgFixture::SetUp();
        if (HasFatalFailure()) return;
        StartUnit(0.0);
        if (HasFatalFailure()) return;
        OpenWindow();
        if (HasFatalFailure()) return;
        recorder = std::make_unique<NotificationRecorder>(window.get());
        watcher = std::make_unique<MessageWatcher>(window.get());
    }

    void SetReturnAir(std::int16_t hundredths) {
        unit->WithUnit([hundredths](CSimulatedUnit& simulated) {
            simulated.SetTemperatures(hundredths, 3500);
        });
    }
    static std::int16_t DecodedReturnAir() {
        const std::lock_guard<std::mutex> lock(stateLock);
        return deviceState.returnAirTemp;
    }
    int SlotsSinceStart() const {
        const CCurveDlg* page = window->CurvePage();
        return static_cast<int>(10 * (page->LastSampleTime() - page->Chart()->StartTime()));
    }
};

TEST_F(CalyxDlgCurveTest, StartRestartsTheChartPollsSampleItAndStopKeepsTheSamples) {
    CCurveCtrl* chart = window->CurvePage()->Chart();
    chart->AppendSamples(50, 99.0, 0);  // left from an earlier run
    SetReturnAir(2345);

    const std::int64_t before = std::time(nullptr);
    ClickButton(window.get(), IDC_START_STOP);
    const std::int64_t after = std::time(nullptr);
    EXPECT_EQ(chart->SampleCount(), 0);
    EXPECT_GE(chart->StartTime(), before);
    EXPECT_LE(chart->StartTime(), after);
    EXPECT_EQ(window->CurvePage()->LastSampleTime(), chart->StartTime());

    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->SampleCount() > 0; }, LINK_TIMEOUT_MS));
    EXPECT_EQ(DecodedReturnAir(), 2345);
    EXPECT_EQ(chart->SampleCount(), SlotsSinceStart());
    for (int j = 0; j < chart->SampleCount(); ++j) ASSERT_EQ(chart->Value(0, j), 23.45) << j;

    // The short polls sample too: the next reading arrives in the slots of later seconds.
    SetReturnAir(-550);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return chart->SampleCount() > 0 && chart->Value(0, chart->SampleCount() - 1) == -5.5;
        },
        LINK_TIMEOUT_MS));
    EXPECT_GE(recorder->Outcomes(OUTCOME_DONE, LIST_SHORT_POLL), 1);
    EXPECT_EQ(chart->SampleCount(), SlotsSinceStart());
    EXPECT_EQ(chart->Value(0, 0), 23.45);

    ClickButton(window.get(), IDC_START_STOP);
    QTest::qWait(1500);  // a run that was under way may still report
    const int kept = chart->SampleCount();
    const double last = chart->Value(0, kept - 1);
    QTest::qWait(2000);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(chart->SampleCount(), kept);
    EXPECT_EQ(chart->Value(0, kept - 1), last);
    EXPECT_EQ(chart->Value(0, 0), 23.45);
}

// The device page behind the curve page is brought up to date when it is shown again.
TEST_F(CalyxDlgCurveTest, DevicePageShownAfterPollsBehindAnotherPageShowsTheLastReading) {
    ClickButton(window.get(), IDC_PAGE_CURVE);
    ASSERT_TRUE(window->DevicePage()->isHidden());
    SetReturnAir(2345);
    ClickButton(window.get(), IDC_START_STOP);
    ASSERT_TRUE(QTest::qWaitFor([] { return DecodedReturnAir() == 2345; }, LINK_TIMEOUT_MS));
    SetReturnAir(-550);
    ASSERT_TRUE(QTest::qWaitFor([] { return DecodedReturnAir() == -550; }, LINK_TIMEOUT_MS));
    ClickButton(window.get(), IDC_START_STOP);
    QTest::qWait(1500);  // a run that was under way may still report

    ClickButton(window.get(), IDC_PAGE_DEVICE);
    ASSERT_FALSE(window->DevicePage()->isHidden());
    EXPECT_EQ(ControlById<QLabel>(window->DevicePage(), 1059)->text(), QStringLiteral("-5.50"));
    // Measured: the unit's alarm lamp no longer shows the grey of the first screen.
    const CImageStatic* lamp = ControlById<CImageStatic>(window->DevicePage(), 1023);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->GetImage(), LAMP_GREEN);
}

}  // namespace
