/*
 * Registers itself for one scheme; Qt calls the open slot by its name until destruction.
 */
#include "UrlCatcher.h"

#include <QDesktopServices>

UrlCatcher::UrlCatcher(const QString& scheme)
    : scheme(scheme)
{
    QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler(scheme);
}

void UrlCatcher::open(const QUrl& url)
{
    opened.push_back(url);
}
