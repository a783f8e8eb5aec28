// The port list of a window: a drop-down that tells its owner before it opens
// (so the owner can re-read the ports), a filler, and the hot-plug watcher
// carried to the window thread as a Qt signal.
#pragma once

#include <QComboBox>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::port {
class HotplugWatcher;
}

namespace kv::qt {

// The closed box shows its whole entry as its tooltip; the open list is never
// narrower than its longest entry.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortComboBox(QWidget* parent = nullptr);
    // Called on the window thread just before the list drops down.
    std::function<void()> onDropDown;
    void showPopup() override;
};

// Empties the box and adds the entries (sorted by text when asked). Selects
// nothing; returns the number of entries added. The open list is made as
// wide as the longest entry (and never narrower than the box).
int fillPortCombo(QComboBox* box, const std::vector<std::string>& entries, bool sorted = false);
void fitDropDownWidth(QComboBox* box);

// Wraps kv::port::HotplugWatcher: portsChanged is emitted on the thread that
// owns this object, queued, in the order the watcher saw the changes.
class HotplugNotifier : public QObject {
    Q_OBJECT
public:
    explicit HotplugNotifier(QObject* parent = nullptr);
    ~HotplugNotifier() override;
    bool start();  // false when nothing can be watched
    void stop();

signals:
    void portsChanged(bool added, const QString& device);

private slots:
    void deliver();

private:
    struct Change {
        bool added = false;
        std::string device;
    };
    std::unique_ptr<kv::port::HotplugWatcher> watcher_;
    std::mutex mutex_;
    std::deque<Change> changes_;
};

// A started notifier that calls onChange(added) on `context`'s thread for each
// port that comes or goes, while both live: the main windows' port watch.
std::unique_ptr<HotplugNotifier> watchPortChanges(QObject* context, std::function<void(bool added)> onChange);

}  // namespace kv::qt
