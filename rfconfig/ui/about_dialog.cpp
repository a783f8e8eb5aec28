/*
 * Describes the about box as constant data, three text lines in dialog units beside the painted
 * icon plus an OK button, and hands the whole description to the shared about-box base.
 */
#include "rfconfig/ui/about_dialog.h"

#include "rfconfig/ui/rf_icon.h"
#include "rfconfig/ui/rf_ui_texts.h"

namespace {

using namespace kv::rf;

constexpr kv::qt::AboutLine kLines[] = {
    {"product", uitext::kAboutProduct, 42, 12, 120, 9},
    {"maker", uitext::kAboutMaker, 42, 24, 120, 9},
    {"year", uitext::kAboutYear, 42, 34, 120, 9},
};

// Template 100: 170 x 70 dialog units.
constexpr kv::qt::AboutTemplate kAbout = {
    uitext::kAboutCaption, 170, 70, ui::paintAppIcon, 12, 12, kLines, uitext::kAboutOk, 113, 50,
};

}  // namespace

CAboutDialog::CAboutDialog(QWidget* parent) : kv::qt::AboutBox(kAbout, parent) {}
