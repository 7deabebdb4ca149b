/*
 * Carries link notifications from the thread that raises them to Qt objects through Qt's event
 * queue. TargetOf records an object in a locked map and gives out its serial number dressed as a
 * WindowHandle; PostLinkEvent looks that number up and queues a LinkEvent. The number is never
 * dereferenced, so a stale one just fails the lookup.
 */
#include "shell/LinkBridge.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariant>
#include <mutex>
#include <unordered_map>

#include "link/LinkEngine.h"

namespace {

constexpr const char* HANDLE_PROPERTY = "calyxLinkHandle";

// Live targets by handle; the worker posts under this lock, and an object leaves the
// map (in its destroyed signal) before Qt drops the events still queued for it.
std::mutex registryLock;
std::unordered_map<std::uintptr_t, QObject*> targets;
// Starts at 1, so no registered handle equals the null returned for a null object.
std::uintptr_t nextHandle = 1;

}  // namespace

LinkEvent::LinkEvent(std::uintptr_t wParamValue, std::intptr_t lParamValue)
    : QEvent(EventType()), wParam(wParamValue), lParam(lParamValue) {}

QEvent::Type LinkEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void InstallLinkBridge() {
    InstallLinkBridge(DefaultLink());
}

void InstallLinkBridge(CLinkEngine& link) {
    (void)LinkEvent::EventType();
    link.SetPostFunction(&PostLinkEvent);
}

WindowHandle TargetOf(QObject* object) {
    if (object == nullptr) return nullptr;
    const QVariant known = object->property(HANDLE_PROPERTY);
    if (known.isValid()) return reinterpret_cast<WindowHandle>(known.value<quintptr>());
    std::uintptr_t handle = 0;
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        handle = nextHandle++;
        targets.emplace(handle, object);
    }
    // Kept on the object itself, so a second TargetOf call adds neither another map entry nor
    // another destroyed handler.
    object->setProperty(HANDLE_PROPERTY, QVariant::fromValue<quintptr>(handle));
    QObject::connect(object, &QObject::destroyed, [handle] {
        const std::lock_guard<std::mutex> lock(registryLock);
        targets.erase(handle);
    });
    return reinterpret_cast<WindowHandle>(handle);
}

void PostLinkEvent(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto handle = reinterpret_cast<std::uintptr_t>(target);
    const std::lock_guard<std::mutex> lock(registryLock);
    const auto found = targets.find(handle);
    if (found == targets.end()) return;
    // Posting with the lock still held makes the destroyed handler wait, so the object cannot go
    // between lookup and post. Qt takes ownership of the event.
    QCoreApplication::postEvent(found->second, new LinkEvent(wParam, lParam));
}
