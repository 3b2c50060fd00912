// "Open Events": every open event of the last group load in one sortable, filterable table
// (severity, start, age, instance, type, id), updated at each load. Return or a double click
// opens the event's journal.
#pragma once

#include <QDialog>
#include <ctime>
#include <vector>

#include "events/event_record.h"

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace torvin {

// "3 d 4 h", "2 h 05 min", "12 min", "0 min" from the start (YYYYMMDDhhmmss, local time) to
// `now`; empty when the start does not read.
QString EventAgeText(const std::string& startTime, std::time_t now);

class COpenEventsWindow : public QDialog {
    Q_OBJECT
  public:
    explicit COpenEventsWindow(QWidget* parent = nullptr);

    void SetEvents(const std::vector<EventRecord>& events, std::time_t now);
    const std::vector<EventRecord>& Events() const { return events_; }
    // Shows only the rows holding `text` in any column.
    void SetFilter(const QString& text);
    // The event of the table's current row, if any.
    const EventRecord* CurrentEvent() const;
    QTableView* Table() const { return table_; }
    QSortFilterProxyModel* Proxy() const { return proxy_; }

  Q_SIGNALS:
    void openRequested(const EventRecord& event);

  private:
    std::vector<EventRecord> events_;
    QStandardItemModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace torvin
