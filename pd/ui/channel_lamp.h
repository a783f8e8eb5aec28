// A channel's lamp: a 24 x 24 round lamp drawn in one of four colours, centred
// in its control. The lamp is the channel's kept image: it paints itself from
// its colour on every repaint, so covering, minimising and restoring the
// window never lose it.
#pragma once

#include <QColor>
#include <QWidget>

namespace kv::pd::ui {

enum class LampColour { Grey, Green, Red, Yellow };

QColor lampBaseColour(LampColour colour);

class ChannelLamp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameterPx = 24;

    explicit ChannelLamp(QWidget* parent = nullptr);
    void setColour(LampColour colour);
    LampColour colour() const { return colour_; }
    QSize sizeHint() const override { return {kDiameterPx, kDiameterPx}; }

    // The lamp as a 24 x 24 picture (the window's icon and tests use it).
    static QPixmap pixmap(LampColour colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LampColour colour_ = LampColour::Grey;
};

}  // namespace kv::pd::ui
