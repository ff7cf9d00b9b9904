#pragma once

#include <QList>
#include <QSlider>

// A position bar with marks drawn on it (the bookmarks of a call, in the
// bar's own units). A click on a mark plays from exactly there: the bar
// takes the mark's value.
class MarkedSlider : public QSlider {
    Q_OBJECT

public:
    explicit MarkedSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    void setMarks(QList<int> values);
    const QList<int>& marks() const { return markValues; }
    // The x of a value on the bar, in the bar's coordinates.
    int xOfValue(int value) const;

    static constexpr int kMarkHalfWidth = 4;

Q_SIGNALS:
    void markClicked(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QList<int> markValues;
};
