// The program's language: the toolkit's locale and translations for the ANSI code page, and the
// conversion between the ANSI code page's bytes and the toolkit's text.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <string>

// The toolkit's locale name for an ANSI code page as iconv names it ("zh_CN" for CP936, GBK,
// GB2312 and GB18030); empty for a code page whose language the toolkit need not be told.
QString localeOfCodePage(const std::string& codePage);

// Loads the toolkit's own translations (the save dialog, the standard parts of message boxes)
// for the language of the ANSI code page and makes that locale the default. Returns the locale
// name whose translations were loaded, empty when none were.
QString installToolkitTranslations(QCoreApplication& application);

// ANSI code page bytes <-> the toolkit's text.
QString qstr(const std::string& ansiText);
std::string ansiText(const QString& text);
