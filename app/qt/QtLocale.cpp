// The toolkit's locale and translations for the ANSI code page, and the program's texts.
#include "app/qt/QtLocale.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cctype>

#include "platform/CodePage.h"

QString localeOfCodePage(const std::string& codePage)
{
    // The name is normalised before the lookup: hyphens and underscores are dropped and letters
    // upper-cased, so "Shift_JIS" becomes "SHIFTJIS" and "euc-kr" becomes "EUCKR".
    std::string name;
    for (const char c : codePage)
        if (c != '-' && c != '_')
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* codePage;
        const char* locale;
    } table[] = {
        {"CP936", "zh_CN"},  {"MS936", "zh_CN"},     {"WINDOWS936", "zh_CN"}, {"GBK", "zh_CN"},
        {"GB2312", "zh_CN"}, {"GB18030", "zh_CN"},   {"EUCCN", "zh_CN"},      {"CP950", "zh_TW"},
        {"BIG5", "zh_TW"},   {"BIG5HKSCS", "zh_TW"}, {"CP932", "ja"},         {"SHIFTJIS", "ja"},
        {"SJIS", "ja"},      {"EUCJP", "ja"},        {"CP949", "ko"},         {"UHC", "ko"},
        {"EUCKR", "ko"},
    };
    // A plain linear search; a code page not in the table gives an empty locale.
    for (const auto& row : table)
        if (name == row.codePage)
            return QString::fromLatin1(row.locale);
    return QString();
}

QString installToolkitTranslations(QCoreApplication& application)
{
    // An empty locale leaves both the default locale and the installed translators untouched.
    QString locale = localeOfCodePage(platform::packageCodePage());
    if (locale.isEmpty())
        return QString();
    // Dates and sizes in the save dialog follow the same language as its captions.
    QLocale::setDefault(QLocale(locale));
    // Parented to the application, so an installed translator lives as long as the application; on
    // a failed load it is deleted at once, while the default locale set above stays.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qt_") + locale,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return QString();
    }
    QCoreApplication::installTranslator(translator);
    return locale;
}

// Both conversions pass through UTF-8: the platform converts between the code page and UTF-8, and
// the QString conversions from and to std::string use UTF-8.
QString qstr(const std::string& ansiText)
{
    return QString::fromStdString(platform::utf8(ansiText));
}

std::string ansiText(const QString& text)
{
    return platform::ansi(text.toStdString());
}
