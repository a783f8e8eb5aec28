// A settings page of the main window (the receiver's or the transmitter's):
// its controls built from the engine's page table and a layout table of its
// own, the page state shown, the user's changes handed to the engine. The
// page keeps no settings of its own: RfPage (rfconfig/engine) holds them.
#pragma once

#include <QRect>
#include <QWidget>

#include <array>

#include <span>
#include <vector>

#include "common/qt/dialog_template.h"
#include "rfconfig/engine/rf_pages.h"

class QGroupBox;
class QKeyEvent;

namespace kv::rf {
class RfPage;
}

// Where a row of the page table sits, in dialog units of the page.
struct PagePlacement {
    int control;     // the row's (first) control
    QRect label;     // the row's label (lists and edits); empty: none
    QRect first;     // the first control; lists take the height of one line
    int step = 0;    // between the row's consecutive edits
};

struct PageLayout {
    QRect group;                  // the titled group box
    std::span<const QRect> frames;   // the untitled frames below it
    std::span<const PagePlacement> rows;
    std::array<QRect, 3> buttons;  // in PAGE_OPERATIONS order
};

class RfSettingsPage : public QWidget, public kv::qt::TemplateControls {
    Q_OBJECT
public:
    // page: the engine's page this one shows (outlives the widget).
    RfSettingsPage(kv::rf::RfPage& page, const PageLayout& layout, int templateId, QWidget* parent = nullptr);

    kv::rf::RfPage& page() { return page_; }
    kv::rf::RfBoard board() const;

    // control(id) and controlAs<T>(id): labels with an identifier too.
    QGroupBox* group() const { return group_; }

    // A reply changed `changed`: shows them from state and applies the rules.
    void showState(const kv::rf::PageSettings& state, const std::vector<int>& changed);
    // Applies the visibility, enabling and label rules of the state to every control.
    void applyRules(const kv::rf::PageSettings& state);

    // The page buttons (public so that the window's tests can call them).
    void OnButton(kv::rf::PageOperation operation);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls(const PageLayout& layout);
    void showControl(const kv::rf::PageSettings& state, int control);
    void userChangedIndex(int control, int index);
    void userChangedText(int control, const QString& text);

    kv::rf::RfPage& page_;
    QGroupBox* group_ = nullptr;
};
