// A window built from its dialog template: a constant table of controls, each
// with its kind, identifier, text and place in dialog units. The builder makes
// the widgets in the table's order (which is the tab order) and hands them
// back by identifier; the window then only connects and fills them.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <span>
#include <string_view>

#include "common/qt/dialog_units.h"

class QDialog;

namespace kv::qt {

enum class ControlKind {
    Group,     // QGroupBox titled with the text; lies beneath the controls
    Frame,     // a sunken panel; lies beneath the controls
    WhiteBox,  // a black-framed white rectangle; lies beneath the controls
    Label,     // QLabel with the text
    PortList,  // PortComboBox, one line high (the template's height is its list's)
    DropDown,  // QComboBox, one line high, its list showing height / 8 entries
    Check,     // QCheckBox with the text
    Button,    // QPushButton with the text, never the default button
    Edit,      // QLineEdit (see the edit flags)
    Progress,  // QProgressBar without text, 0 of 100
    Tab,       // QTabWidget (the window adds its pages)
    Picture,   // made by the window's picture maker (a plain QLabel without one)
};

// Flags of a row.
namespace control_flag {
constexpr unsigned ReadOnly = 1u << 0;      // Edit: set by the window only
constexpr unsigned Digits = 1u << 1;        // Edit: decimal digits only
constexpr unsigned Hex32 = 1u << 2;         // Edit: a 32-bit hex value, an optional 0x and up to eight digits
constexpr unsigned Flat = 1u << 3;          // Button: flat, takes no focus, hidden until the window shows it
constexpr unsigned Editable = 1u << 4;      // PortList: its text may be typed (never inserted as an entry)
constexpr unsigned ClosedHeight = 1u << 5;  // PortList: the template's height is the closed box's
constexpr unsigned Centred = 1u << 6;       // Label: the text centred in its place
constexpr unsigned Beneath = 1u << 7;       // lies beneath the controls, above the group boxes and frames
}  // namespace control_flag

struct TemplateControl {
    int id;  // 0: none (a label or frame nobody addresses)
    ControlKind kind;
    std::string_view text;  // UTF-8
    int x, y, w, h;         // dialog units
    unsigned flags = 0;
    std::string_view name = {};  // object name of a control without identifier
};

// A closed drop-down list shows one line.
constexpr int kDropDownHeightPx = 22;

// The dialog itself as a template gives it: named by its identifier, in the
// dialogs' font, of fixed size, with caption, system menu and minimise box
// (neither resized nor maximised), its group boxes drawn the templates' way.
// Returns the dialog units of its font.
DialogUnits setUpTemplateDialog(QDialog& dialog, int templateId, int widthDu, int heightDu);

// Makes the window's own picture for a Picture row, on `parent`; the builder
// places and names it.
using PictureMaker = std::function<QWidget*(const TemplateControl& row, QWidget* parent)>;

// Creates the rows' controls on `parent` in the rows' order, places them and
// names them by identifier (objectName is the number). Group boxes and frames
// end up beneath every other control (after the Beneath rows). Returns the
// controls that have an identifier.
QHash<int, QWidget*> buildTemplateControls(QWidget& parent, std::span<const TemplateControl> rows,
                                           const DialogUnits& du, const PictureMaker& picture = {});

// A window's controls by identifier, as the builder hands them back (and any
// the window adds): the windows and their tests address them this way.
class TemplateControls {
public:
    // Null for an identifier the window has no control for.
    QWidget* control(int id) const { return controls_.value(id, nullptr); }
    template <class T>
    T* controlAs(int id) const {
        return qobject_cast<T*>(control(id));
    }

protected:
    QHash<int, QWidget*> controls_;
};

}  // namespace kv::qt
