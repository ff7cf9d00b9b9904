#pragma once

#include <QCompleter>

class QLineEdit;
class QStringListModel;

// Completes the word being typed in a box of tags ("billing, urg" offers
// "urgent") from the tags already in use; the words before it stay.
class TagCompleter : public QCompleter {
    Q_OBJECT

public:
    TagCompleter(const QStringList& tags, QLineEdit* box);

    QStringList splitPath(const QString& path) const override;
    QString pathFromIndex(const QModelIndex& index) const override;

private:
    QLineEdit* box;
};
