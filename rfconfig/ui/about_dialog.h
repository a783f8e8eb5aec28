// The about box (template 100): the icon, the product and its version, the maker.
#pragma once

#include "common/qt/about_box.h"

class CAboutDialog : public kv::qt::AboutBox {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};
