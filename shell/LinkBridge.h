#pragma once
// Binds the engine's notifications to Qt: the posting function turns (target, wParam,
// lParam) into a LinkEvent posted to the target object. Targets are registered by
// TargetOf; a handle is a serial number, never reused, so an event for an object that
// has gone (or for a handle never registered) is dropped. Safe to post from any thread.

#include <QEvent>
#include <cstdint>

#include "link/LinkState.h"

class QObject;

class LinkEvent : public QEvent {
public:
    LinkEvent(std::uintptr_t wParamValue, std::intptr_t lParamValue);
    static QEvent::Type EventType();  // registered once

    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class CLinkEngine;

// Installs PostLinkEvent as the link's posting function (the default link's without one).
void InstallLinkBridge();
void InstallLinkBridge(CLinkEngine& link);
// The handle to give the engine for `object` (the same one on every call for it).
WindowHandle TargetOf(QObject* object);
// The posting function itself.
void PostLinkEvent(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam);
