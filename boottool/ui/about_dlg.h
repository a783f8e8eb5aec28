// The about box: the tool's name and the maker's web address.
#pragma once

#include "common/qt/about_box.h"

class CAboutDlg : public kv::qt::AboutBox {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
