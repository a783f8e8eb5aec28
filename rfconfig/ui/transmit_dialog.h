// The transmitter's settings page (template 131, group "发射器配置").
#pragma once

#include "rfconfig/ui/settings_page.h"

class CTransmitDialog : public RfSettingsPage {
    Q_OBJECT
public:
    explicit CTransmitDialog(kv::rf::RfPage& page, QWidget* parent = nullptr);
};
