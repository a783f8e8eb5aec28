// A channel's lamp: a 24 x 24 round lamp drawn in one of four colours, centred
// in its control. The lamp is the channel's kept image: it paints itself from
// its colour on every repaint, so covering, minimising and restoring the
// window never lose it.
#pragma once

#include <QColor>
#include <QWidget>

#include "pd/engine/pd_items.h"

namespace kv::pd::ui {

QColor lampBaseColour(kv::pd::Lamp colour);

class ChannelLamp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameterPx = 24;

    explicit ChannelLamp(QWidget* parent = nullptr);
    void setColour(kv::pd::Lamp colour);
    kv::pd::Lamp colour() const { return colour_; }
    QSize sizeHint() const override { return {kDiameterPx, kDiameterPx}; }

    // The lamp as a 24 x 24 picture (the window's icon and tests use it).
    static QPixmap pixmap(kv::pd::Lamp colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    kv::pd::Lamp colour_ = kv::pd::Lamp::Grey;
};

}  // namespace kv::pd::ui
