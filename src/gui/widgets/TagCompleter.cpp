/*
 * Hooks into QCompleter at two points: splitPath reduces the typed text to its last word for
 * matching, and pathFromIndex puts the chosen tag back behind the earlier words.
 */
#include "gui/widgets/TagCompleter.h"

#include <QLineEdit>
#include <QStringListModel>

namespace {

// Where the last word of the text begins.
qsizetype LastWordStart(const QString& text)
{
    // For "billing, urg" this stops at 9, just after the space. After a trailing comma or space
    // the word is empty.
    qsizetype at = text.size();
    while (at > 0 && text[at - 1] != ',' && !text[at - 1].isSpace())
        --at;
    return at;
}

} // namespace

TagCompleter::TagCompleter(const QStringList& tags, QLineEdit* box)
    : QCompleter(new QStringListModel(tags), box)
    , box(box)
{
    model()->setParent(this);
    setCaseSensitivity(Qt::CaseInsensitive);
    setCompletionMode(QCompleter::PopupCompletion);
    setFilterMode(Qt::MatchStartsWith);
    box->setCompleter(this);
}

QStringList TagCompleter::splitPath(const QString& path) const
{
    return {path.mid(LastWordStart(path))};
}

QString TagCompleter::pathFromIndex(const QModelIndex& index) const
{
    const QString text = box->text();
    return text.left(LastWordStart(text)) + QCompleter::pathFromIndex(index);
}
