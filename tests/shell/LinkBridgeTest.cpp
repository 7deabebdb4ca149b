// The link bridge: notifications reach live targets as LinkEvents, from any thread,
// and are dropped for targets that have gone or were never registered.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include "link/LinkEngine.h"
#include "shell/LinkBridge.h"

namespace {

// Records the two values of each LinkEvent in order of arrival and leaves other events to QObject,
// so a test can see what was delivered.
class Receiver : public QObject {
public:
    struct Note {
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    std::vector<Note> notes;

protected:
    bool event(QEvent* event) override {
        // The type must be checked before the static_cast below, which checks nothing itself.
        if (event->type() != LinkEvent::EventType()) return QObject::event(event);
        const auto* link = static_cast<LinkEvent*>(event);
        notes.push_back({link->wParam, link->lParam});
        return true;
    }
};

TEST(LinkBridge, DeliversToALiveTargetWithItsValues) {
    InstallLinkBridge();
    Receiver receiver;
    const WindowHandle handle = TargetOf(&receiver);
    // Asking again for a live object gives the same handle, not a second registration.
    EXPECT_EQ(TargetOf(&receiver), handle);
    // Packs two numbers into one value, 4 * 65536 + 3 = 262147, which must arrive unchanged.
    PostLinkEvent(handle, (4u << 16) | 3u, 255);
    PostLinkEvent(handle, 500, 2);
    EXPECT_TRUE(receiver.notes.empty());  // posted, never delivered inline
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.notes.size(), 2u);
    EXPECT_EQ(receiver.notes[0].wParam, (4u << 16) | 3u);
    EXPECT_EQ(receiver.notes[0].lParam, 255);
    EXPECT_EQ(receiver.notes[1].wParam, 500u);
}

TEST(LinkBridge, DropsEventsForTargetsThatHaveGone) {
    auto gone = std::make_unique<Receiver>();
    const WindowHandle handle = TargetOf(gone.get());
    PostLinkEvent(handle, 1, 1);  // queued, then its target goes
    gone.reset();
    PostLinkEvent(handle, 2, 2);
    // A new object at perhaps the same address gets a new handle and nothing old.
    Receiver next;
    EXPECT_NE(TargetOf(&next), handle);
    PostLinkEvent(nullptr, 3, 3);
    // A handle that was never given out must be looked up, not followed as a pointer.
    PostLinkEvent(reinterpret_cast<WindowHandle>(std::uintptr_t{0xDEAD}), 4, 4);
    QCoreApplication::processEvents();
    EXPECT_TRUE(next.notes.empty());
}

TEST(LinkBridge, PostsFromAnotherThreadWhileTheTargetGoes) {
    Receiver receiver;
    const WindowHandle live = TargetOf(&receiver);
    auto* doomed = new Receiver;
    const WindowHandle dying = TargetOf(doomed);
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            PostLinkEvent(live, static_cast<std::uintptr_t>(i), 0);
            PostLinkEvent(dying, static_cast<std::uintptr_t>(i), 0);
        }
    });
    QCoreApplication::processEvents();
    // Deletes the target while the worker may still be posting to it; those posts must be dropped
    // without disturbing the live target's.
    delete doomed;
    // Joined before the last processEvents so that all 2000 events are queued by then. The last
    // one, 1999, must also arrive last.
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.notes.size(), 2000u);
    EXPECT_EQ(receiver.notes.back().wParam, 1999u);
}

TEST(LinkBridge, TheEngineNotifiesThroughTheInstalledFunction) {
    InstallLinkBridge();
    Receiver receiver;
    StartWorker();
    // The target is set before the worker is woken, so the scan has somewhere to report.
    linkState.portScanTarget = TargetOf(&receiver);
    linkState.workerMode = 2;
    WakeWorker();
    // Runs the event loop while waiting, since a posted event is not delivered without it.
    const bool arrived = QTest::qWaitFor([&] { return !receiver.notes.empty(); }, 5000);
    // Stopped before the ASSERT, which returns at once on failure and would leave the worker
    // running.
    StopWorker();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(receiver.notes[0].wParam, SCAN_FINISHED);
}

}  // namespace
