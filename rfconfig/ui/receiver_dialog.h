// The receiver's settings page (template 130, group "接收器").
#pragma once

#include "rfconfig/ui/settings_page.h"

class CReceiverDialog : public RfSettingsPage {
    Q_OBJECT
public:
    explicit CReceiverDialog(kv::rf::RfPage& page, QWidget* parent = nullptr);
};
