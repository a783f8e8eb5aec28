/*
 * Lays out the receiver's settings page as fixed tables in dialog units: the group box rectangle,
 * two frames below it, one label-and-field row per control and three button rectangles. All of
 * these go, with template number 130, to the shared settings page base.
 */
#include "rfconfig/ui/receiver_dialog.h"

namespace {

using namespace kv::rf;

// Rows of the group box "接收器", the signal frame and the button frame, in
// dialog units; the page is shown at the size of the main window's frame.
constexpr QRect kFrames[] = {QRect(4, 104, 342, 50), QRect(4, 158, 342, 40)};
// Rows without a label pass an empty QRect; the three RSSI rows use consecutive control
// identifiers starting at CTL_RX_RSSI, and only the code value and data rows pass a fourth value.
const PagePlacement kRows[] = {
    {CTL_RX_WORK_MODE, QRect(12, 16, 34, 8), QRect(48, 14, 74, 12)},
    {CTL_RX_ON_TIME, QRect(130, 16, 36, 8), QRect(168, 14, 50, 12)},
    {CTL_RX_OFF_TIME, QRect(228, 16, 36, 8), QRect(266, 14, 50, 12)},
    {CTL_RX_RATE, QRect(12, 36, 34, 8), QRect(48, 34, 74, 12)},
    {CTL_RX_MANCHESTER, QRect(), QRect(130, 34, 80, 12)},
    {CTL_RX_EDGE_CODING, QRect(212, 36, 34, 8), QRect(248, 34, 92, 12)},
    {CTL_RX_DOUBLE_WAKEUP, QRect(), QRect(12, 56, 72, 12)},
    {CTL_RX_CODE_LENGTH, QRect(88, 58, 34, 8), QRect(124, 56, 50, 12)},
    {CTL_RX_CODE_VALUE, QRect(184, 58, 46, 8), QRect(232, 56, 40, 12), 46},
    {CTL_RX_CH1_ENABLE, QRect(), QRect(12, 78, 72, 12)},
    {CTL_RX_CH2_ENABLE, QRect(), QRect(92, 78, 72, 12)},
    {CTL_RX_CH3_ENABLE, QRect(), QRect(172, 78, 72, 12)},
    {CTL_RX_RSSI, QRect(12, 116, 48, 8), QRect(60, 114, 36, 12)},
    {CTL_RX_RSSI + 1, QRect(112, 116, 48, 8), QRect(160, 114, 36, 12)},
    {CTL_RX_RSSI + 2, QRect(212, 116, 48, 8), QRect(260, 114, 36, 12)},
    {CTL_RX_DATA, QRect(12, 136, 40, 8), QRect(54, 134, 32, 12), 36},
};

}  // namespace

// The three button rectangles, at y 168 to 188, lie inside the second frame, which spans y 158 to
// 198.
CReceiverDialog::CReceiverDialog(kv::rf::RfPage& page, QWidget* parent)
    : RfSettingsPage(page,
                     PageLayout{QRect(4, 2, 342, 98), kFrames, kRows,
                                {QRect(40, 168, 64, 20), QRect(143, 168, 64, 20), QRect(246, 168, 64, 20)}},
                     130, parent) {}
