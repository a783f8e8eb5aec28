/*
 * Builds the about box from constant data: caption, 170 by 62 dialog units, painted icon, two
 * placed text lines and an OK button, all handed to kv::qt::AboutBox.
 */
#include "boottool/ui/about_dlg.h"

#include "boottool/ui/boot_app_icon.h"
#include "boottool/ui/boot_ui_texts.h"

namespace {

using namespace kv::boot;

constexpr kv::qt::AboutLine kLines[] = {
    {"title", uitext::kAboutTitle, 42, 14, 114, 8},
    {"web", uitext::kWebAddress, 42, 26, 114, 8},
};

// Template 100: 170 x 62 dialog units.
constexpr kv::qt::AboutTemplate kAbout = {
    uitext::kAboutCaption, 170, 62, ui::paintAppIcon, 14, 14, kLines, uitext::kAboutOk, 113, 41,
};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : kv::qt::AboutBox(kAbout, parent) {}
