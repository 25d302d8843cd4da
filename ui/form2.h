#pragma once
// The viewer: plays one address again, maximised, in a modal window of its own.

#include <QDialog>
#include <QString>

class QTimer;

namespace player {
class FlashPlayer;
}

namespace ui {

class Form2 : public QDialog {
    Q_OBJECT
public:
    // Starts loading url into the viewer's own player at once.
    explicit Form2(const QString& url, QWidget* parent = nullptr);
    ~Form2() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    player::FlashPlayer* shockwaveFlash1_ = nullptr;
    QTimer* timer1_ = nullptr;
};

} // namespace ui
