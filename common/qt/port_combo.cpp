/*
 * Gives the port drop-downs their hooks and sizing, and carries hot-plug changes from the
 * watcher's thread to the window's. The watcher callback appends each change to changes_ under the
 * mutex and queues deliver(), which empties the queue in order and emits one signal per change.
 * fitDropDownWidth serves both the drop-down's showPopup and the filler.
 */
#include "common/qt/port_combo.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QMetaObject>
#include <QStyle>

#include <algorithm>

#include "common/port/port_list.h"

namespace kv::qt {

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
    // Keeps the tooltip on the current entry; it goes empty when filling selects nothing.
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& entry) { setToolTip(entry); });
}

void PortComboBox::showPopup() {
    // The owner may refill the list here, so the width is measured afterwards.
    if (onDropDown) onDropDown();
    fitDropDownWidth(this);
    QComboBox::showPopup();
}

void fitDropDownWidth(QComboBox* box) {
    QAbstractItemView* view = box->view();
    int width = 0;
    const QFontMetrics metrics(view->font());
    for (int i = 0; i < box->count(); ++i) width = std::max(width, metrics.horizontalAdvance(box->itemText(i)));
    width = std::max(width + 8, view->sizeHintForColumn(0));  // a row's own margins
    const QStyle* style = view->style();
    // The frame on both sides and room for a scroll bar.
    width += 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, view) +
             style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(std::max(width, box->width()));
}

int fillPortCombo(QComboBox* box, const std::vector<std::string>& entries, bool sorted) {
    std::vector<std::string> items = entries;
    if (sorted) std::sort(items.begin(), items.end());
    box->clear();
    for (const std::string& e : items) box->addItem(QString::fromStdString(e));
    // addItem into an empty box selects the first entry, so the selection is cleared afterwards.
    box->setCurrentIndex(-1);
    fitDropDownWidth(box);
    return static_cast<int>(items.size());
}

HotplugNotifier::HotplugNotifier(QObject* parent) : QObject(parent) {}

HotplugNotifier::~HotplugNotifier() { stop(); }

bool HotplugNotifier::start() {
    // A second start joins the old watcher before replacing it.
    stop();
    watcher_ = std::make_unique<kv::port::HotplugWatcher>();
    return watcher_->start([this](kv::port::HotplugWatcher::Change change, const std::string& device) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.push_back(Change{change == kv::port::HotplugWatcher::Change::Added, device});
        }
        // Queued deliver calls can pile up. Each one drains every waiting change, so the later
        // ones find the queue empty and return.
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    });
}

void HotplugNotifier::deliver() {
    for (;;) {
        Change c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (changes_.empty()) return;
            c = std::move(changes_.front());
            changes_.pop_front();
        }
        emit portsChanged(c.added, QString::fromStdString(c.device));
    }
}

std::unique_ptr<HotplugNotifier> watchPortChanges(QObject* context, std::function<void(bool added)> onChange) {
    auto notifier = std::make_unique<HotplugNotifier>();
    QObject::connect(notifier.get(), &HotplugNotifier::portsChanged, context,
                     [onChange = std::move(onChange)](bool added, const QString&) { onChange(added); });
    notifier->start();
    return notifier;
}

void HotplugNotifier::stop() {
    if (watcher_) {
        watcher_->stop();  // joins the watcher's thread: no callback runs after this
        watcher_.reset();
    }
}

}  // namespace kv::qt
