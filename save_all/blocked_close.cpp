/*
 * Turns the window manager's request to close one window into a call of a handler. The constructor
 * looks up two X11 atoms and installs the object as a native event filter for the whole
 * application; the filter swallows only a client message that matches both atoms and the window's
 * id, and lets the rest go on to Qt. Where Qt does not run on X11 no filter is installed.
 */
#include "save_all/blocked_close.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

std::uint32_t atom(xcb_connection_t* connection, const char* name) {
    // The 1 asks only for an atom that exists already; for an unknown name the reply holds 0, the
    // same value as a missing reply gives.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const std::uint32_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

} // namespace

BlockedCloseWatch::BlockedCloseWatch(QWidget* window, std::function<void()> onClose)
    : window_(window), onClose_(std::move(onClose)) {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) {
        return;
    }
    protocolsAtom_ = atom(x11->connection(), "WM_PROTOCOLS");
    deleteAtom_ = atom(x11->connection(), "WM_DELETE_WINDOW");
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseWatch::~BlockedCloseWatch() {
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || deleteAtom_ == 0) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as a window manager's close request is;
    // unmasked, the type would not compare equal.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->type != protocolsAtom_ || client->data.data32[0] != deleteAtom_ ||
        !window_->windowHandle() || client->window != window_->winId()) {
        return false;
    }
    // After this event is done with: onClose may open a modal box of its own.
    QTimer::singleShot(0, window_, onClose_);
    return true;
}

} // namespace ui
