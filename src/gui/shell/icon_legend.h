// "Icon Legend" (Help menu): what each tree icon means, for each kind of item.
#pragma once

#include <QDialog>
#include <vector>

class QTableWidget;

namespace torvin {

class CIconLegend : public QDialog {
    Q_OBJECT
  public:
    explicit CIconLegend(QWidget* parent = nullptr);
    QTableWidget* Table() const { return table_; }

    // The image index each row shows for a kind's block; -1 where the kind has no such icon.
    struct Row {
        const char* meaning;
        int groupIndex, deviceIndex, objectIndex, metricIndex;
    };
    static const std::vector<Row>& Rows();

  private:
    QTableWidget* table_ = nullptr;
};

// Opens the legend (one at a time) over `parent`.
void ShowIconLegend(QWidget* parent);

}  // namespace torvin
