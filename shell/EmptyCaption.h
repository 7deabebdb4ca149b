#pragma once
// X11 window managers show a window's _NET_WM_NAME, and Qt fills it with the
// application name when the title is empty, so a caption meant to be empty (the status
// message, a [Title] key missing from the language file) would read "Calyx". From the
// first call on, every top-level window whose title is empty gets an empty _NET_WM_NAME
// and WM_NAME when it is shown or its title changes. Idempotent; nothing happens on other
// platforms, where an empty title already shows empty.
void KeepEmptyCaptionsEmpty();
