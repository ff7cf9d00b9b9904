#pragma once

#include <QLabel>

// A label that looks like a web link (blue, underlined, hand cursor) and
// reports a click of the left mouse button.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
