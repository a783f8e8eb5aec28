#include "rfconfig/ui/transmit_dialog.h"

namespace {

using namespace kv::rf;

// Rows of the group box "发射器配置", the buzzer frame and the button frame,
// in dialog units; the page is shown at the size of the main window's frame.
constexpr QRect kFrames[] = {QRect(4, 104, 342, 34), QRect(4, 142, 342, 40)};
const PagePlacement kRows[] = {
    {CTL_TX_RATE, QRect(12, 16, 34, 8), QRect(48, 14, 74, 12)},
    {CTL_TX_MANCHESTER, QRect(), QRect(12, 36, 80, 12)},
    {CTL_TX_EDGE_CODING, QRect(100, 38, 34, 8), QRect(136, 36, 92, 12)},
    {CTL_TX_DOUBLE_WAKEUP, QRect(), QRect(12, 56, 60, 12)},
    {CTL_TX_CODE_LENGTH, QRect(76, 58, 34, 8), QRect(112, 56, 50, 12)},
    {CTL_TX_CODE_VALUE, QRect(170, 58, 46, 8), QRect(218, 56, 28, 12), 31},
    {CTL_TX_DATA, QRect(12, 80, 40, 8), QRect(54, 78, 32, 12), 36},
    {CTL_TX_BUZZER, QRect(), QRect(12, 116, 70, 12)},
    {CTL_TX_CYCLE_PERIOD, QRect(100, 118, 56, 8), QRect(158, 116, 60, 12)},
};

}  // namespace

CTransmitDialog::CTransmitDialog(kv::rf::RfPage& page, QWidget* parent)
    : RfSettingsPage(page,
                     PageLayout{QRect(4, 2, 342, 98), kFrames, kRows,
                                {QRect(40, 152, 64, 20), QRect(143, 152, 64, 20), QRect(246, 152, 64, 20)}},
                     131, parent) {}
