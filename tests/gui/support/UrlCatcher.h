#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

// While it lives, URLs of the scheme handed to QDesktopServices::openUrl are
// collected here instead of being opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QString& scheme);
    ~UrlCatcher() override;

    const std::vector<QUrl>& urls() const { return opened; }

public Q_SLOTS:
    void open(const QUrl& url);

private:
    QString scheme;
    std::vector<QUrl> opened;
};
