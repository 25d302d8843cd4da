#pragma once
// A window below a modal dialog gets no close from the window manager: Qt drops it. While one
// of these lives, such a close of window is handed to onClose instead (on X11; elsewhere the
// window's own close is all there is).

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWidget;

namespace ui {

class BlockedCloseWatch : public QAbstractNativeEventFilter {
public:
    BlockedCloseWatch(QWidget* window, std::function<void()> onClose);
    ~BlockedCloseWatch() override;
    BlockedCloseWatch(const BlockedCloseWatch&) = delete;
    BlockedCloseWatch& operator=(const BlockedCloseWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget* window_;
    std::function<void()> onClose_;
    std::uint32_t protocolsAtom_ = 0;
    std::uint32_t deleteAtom_ = 0;
};

} // namespace ui
