#include "port_combo.h"

#include <QMetaObject>

#include <algorithm>

#include "port_list.h"

namespace kv::qt {

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {}

void PortComboBox::showPopup() {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
}

int fillPortCombo(QComboBox* box, const std::vector<std::string>& entries, bool sorted) {
    std::vector<std::string> items = entries;
    if (sorted) std::sort(items.begin(), items.end());
    box->clear();
    for (const std::string& e : items) box->addItem(QString::fromStdString(e));
    box->setCurrentIndex(-1);
    return static_cast<int>(items.size());
}

HotplugNotifier::HotplugNotifier(QObject* parent) : QObject(parent) {}

HotplugNotifier::~HotplugNotifier() { stop(); }

bool HotplugNotifier::start() {
    stop();
    watcher_ = std::make_unique<kv::port::HotplugWatcher>();
    return watcher_->start([this](kv::port::HotplugWatcher::Change change, const std::string& device) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.push_back(Change{change == kv::port::HotplugWatcher::Change::Added, device});
        }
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

void HotplugNotifier::stop() {
    if (watcher_) {
        watcher_->stop();  // joins the watcher's thread: no callback runs after this
        watcher_.reset();
    }
}

}  // namespace kv::qt
