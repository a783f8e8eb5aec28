// The dialog-template builder: a table of rows becomes the window's widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QValidator>

#include <iterator>
#include <vector>

#include "common/qt/dialog_template.h"
#include "common/qt/port_combo.h"
#include "common/qt/testing/test_app.h"

namespace {

using kv::qt::ControlKind;
using kv::qt::TemplateControl;
namespace flag = kv::qt::control_flag;

QApplication& app() { return kv::qt::testing::testApp("kv_qt_template_tests"); }

// Two pixels a unit both ways: every place is easy to read back.
constexpr kv::qt::DialogUnits kDu{2.0, 2.0};

constexpr TemplateControl kRows[] = {
    {10, ControlKind::Group, "Group", 2, 2, 100, 60},
    {11, ControlKind::Label, "Label", 6, 10, 30, 8},
    {12, ControlKind::PortList, "", 40, 8, 50, 60},
    {13, ControlKind::DropDown, "", 40, 22, 50, 60},
    {14, ControlKind::Check, "Check", 6, 24, 30, 10},
    {15, ControlKind::Picture, "", 92, 4, 20, 20, flag::Beneath},
    {16, ControlKind::Button, "Button", 6, 36, 40, 14},
    {17, ControlKind::Edit, "", 50, 36, 40, 12},
    {0, ControlKind::Frame, "", 2, 64, 100, 30},
    {18, ControlKind::Progress, "", 6, 68, 90, 8},
    {19, ControlKind::Tab, "", 110, 2, 80, 90},
    {20, ControlKind::WhiteBox, "", 2, 96, 100, 20},
    {21, ControlKind::PortList, "", 6, 98, 50, 12, flag::ClosedHeight | flag::Editable},
    {0, ControlKind::Label, "centred", 6, 112, 50, 8, flag::Centred, "named"},
};

// Each row's widget: of its class, in its place (drop-down lists one line
// high unless the template gives the closed box's height), named by its number.
TEST(DialogTemplateTest, RowsBecomeWidgetsOfTheirKindInTheirPlaceFoundById) {
    app();
    QWidget parent;
    std::vector<const TemplateControl*> pictures;
    const QHash<int, QWidget*> controls =
        kv::qt::buildTemplateControls(parent, kRows, kDu, [&](const TemplateControl& row, QWidget* p) {
            pictures.push_back(&row);
            return new QWidget(p);  // a class no other row makes
        });

    struct Expect {
        int id;
        const char* className;
        QRect geometry;
    };
    const Expect expected[] = {
        {10, "QGroupBox", {4, 4, 200, 120}},          {11, "QLabel", {12, 20, 60, 16}},
        {12, "kv::qt::PortComboBox", {80, 16, 100, 22}}, {13, "QComboBox", {80, 44, 100, 22}},
        {14, "QCheckBox", {12, 48, 60, 20}},          {15, "QWidget", {184, 8, 40, 40}},
        {16, "QPushButton", {12, 72, 80, 28}},        {17, "QLineEdit", {100, 72, 80, 24}},
        {18, "QProgressBar", {12, 136, 180, 16}},     {19, "QTabWidget", {220, 4, 160, 180}},
        {20, "QFrame", {4, 192, 200, 40}},            {21, "kv::qt::PortComboBox", {12, 196, 100, 24}},
    };
    EXPECT_EQ(controls.size(), qsizetype(std::size(expected)));  // rows without identifier are not handed back
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        QWidget* w = controls.value(e.id);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), e.className);
        EXPECT_EQ(w->geometry(), e.geometry);
        EXPECT_EQ(w->objectName(), QString::number(e.id));
        EXPECT_EQ(w->parentWidget(), &parent);
    }
    // Only the Picture row went to the window's maker.
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->id, 15);

    EXPECT_EQ(qobject_cast<QGroupBox*>(controls[10])->title(), "Group");
    EXPECT_EQ(qobject_cast<QCheckBox*>(controls[14])->text(), "Check");
    EXPECT_EQ(qobject_cast<QComboBox*>(controls[13])->maxVisibleItems(), 7);  // the list's height / 8
    EXPECT_FALSE(qobject_cast<QComboBox*>(controls[12])->isEditable());
    EXPECT_TRUE(qobject_cast<QComboBox*>(controls[21])->isEditable());
    EXPECT_EQ(qobject_cast<QComboBox*>(controls[21])->insertPolicy(), QComboBox::NoInsert);
    auto* button = qobject_cast<QPushButton*>(controls[16]);
    EXPECT_FALSE(button->autoDefault());
    auto* bar = qobject_cast<QProgressBar*>(controls[18]);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    auto* named = parent.findChild<QLabel*>("named");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->text(), "centred");
    EXPECT_EQ(named->alignment(), Qt::AlignCenter);
    EXPECT_EQ(qobject_cast<QFrame*>(controls[20])->palette().color(QPalette::Window), QColor(Qt::white));

    // Group boxes and frames lie beneath everything, the Beneath row just above
    // them; the rest keep the table's order, which is also the tab order.
    const QList<QWidget*> stack = parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_GE(stack.size(), 4);
    EXPECT_EQ(stack[0], controls[20]);
    EXPECT_STREQ(stack[1]->metaObject()->className(), "QFrame");  // the unnamed frame
    EXPECT_EQ(stack[2], controls[10]);
    EXPECT_EQ(stack[3], controls[15]);
    EXPECT_EQ(controls[14]->nextInFocusChain(), controls[15]);
    EXPECT_EQ(controls[16]->nextInFocusChain(), controls[17]);
}

// Without a picture maker a Picture row is an empty label.
TEST(DialogTemplateTest, PictureWithoutMakerIsAnEmptyLabel) {
    app();
    QWidget parent;
    constexpr TemplateControl rows[] = {{7, ControlKind::Picture, "ignored", 1, 1, 5, 5}};
    const QHash<int, QWidget*> controls = kv::qt::buildTemplateControls(parent, rows, kDu);
    auto* l = qobject_cast<QLabel*>(controls.value(7));
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->text().isEmpty());
}

// What an edit takes follows its flags; a flat button starts hidden and takes no focus.
TEST(DialogTemplateTest, EditRulesAndFlatButtons) {
    app();
    QWidget parent;
    constexpr TemplateControl rows[] = {
        {1, ControlKind::Edit, "", 0, 0, 10, 10},
        {2, ControlKind::Edit, "", 0, 0, 10, 10, flag::Digits},
        {3, ControlKind::Edit, "", 0, 0, 10, 10, flag::Hex32},
        {4, ControlKind::Edit, "", 0, 0, 10, 10, flag::ReadOnly},
        {5, ControlKind::Button, "flat", 0, 0, 10, 10, flag::Flat},
    };
    const QHash<int, QWidget*> controls = kv::qt::buildTemplateControls(parent, rows, kDu);
    auto takes = [&](int id, QString text) {
        const QValidator* v = qobject_cast<QLineEdit*>(controls[id])->validator();
        int pos = 0;
        return !v || v->validate(text, pos) != QValidator::Invalid;
    };
    struct Case {
        int id;
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {1, "any text", true},  {2, "0123456789", true}, {2, "12a", false},        {2, "-1", false},
        {3, "0x1234abCD", true}, {3, "DEADBEEF", true},   {3, "0x123456789", false}, {3, "0xG", false},
        {3, "x12", false},
    };
    for (const Case& c : cases) EXPECT_EQ(takes(c.id, c.text), c.taken) << c.id << ' ' << c.text;
    EXPECT_FALSE(qobject_cast<QLineEdit*>(controls[1])->isReadOnly());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(controls[4])->isReadOnly());
    auto* flat = qobject_cast<QPushButton*>(controls[5]);
    EXPECT_TRUE(flat->isFlat());
    EXPECT_TRUE(flat->isHidden());
    EXPECT_EQ(flat->focusPolicy(), Qt::NoFocus);
}

// The dialog: named by its template, its size in the units of its font, no
// resizing or maximising.
TEST(DialogTemplateTest, DialogTakesItsTemplatesNameFontAndFixedSize) {
    app();
    QDialog dialog;
    const kv::qt::DialogUnits du = kv::qt::setUpTemplateDialog(dialog, 127, 200, 100);
    EXPECT_EQ(dialog.objectName(), "127");
    EXPECT_EQ(dialog.font().family(), kv::qt::dialogFont().family());
    EXPECT_EQ(dialog.font().pixelSize(), kv::qt::dialogFont().pixelSize());
    const kv::qt::DialogUnits expected = kv::qt::DialogUnits::of(kv::qt::dialogFont());
    EXPECT_EQ(du.x, expected.x);
    EXPECT_EQ(du.y, expected.y);
    EXPECT_EQ(dialog.minimumSize(), expected.size(200, 100));
    EXPECT_EQ(dialog.maximumSize(), expected.size(200, 100));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
}

}  // namespace
