// args.cpp -- zqlog-cat's command line: options, their values, and what
// --help says. Every bad argument ends the run with status 2.
#include "options.h"

#include "zarnqlog_api.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTextCodec>
#include <QTime>

#include <climits>
#include <cstdio>

namespace zqlr {

namespace {

// ParseArgs prints this text with fputs, so it is no format string and a percent sign in it would
// need no doubling. Names, ranges and defaults are repeated here by hand: an option added to
// kOptions or a limit changed in ParseArgs has to be changed here too.
const char kHelp[] =
    "Usage: zqlog-cat [options] FOLDER CHANNEL...\n"
    "       zqlog-cat [options] -u CHANNEL [-u CHANNEL]... FOLDER\n"
    "       zqlog-cat [options] --all-channels FOLDER\n"
    "       zqlog-cat [options] --list-channels FOLDER\n"
    "\n"
    "Prints the records of the channels named (or with --all-channels of every channel) of a\n"
    "ZarnQLog log tree in time order: all day folders, roll-over backups and numbered files, both\n"
    "file-naming variants and the debug files. FOLDER is the host's application folder or its Log\n"
    "folder. With several channels each plain line begins with [channel].\n"
    "\n"
    "Options:\n"
    "  --from DATE              only the days from this one on (yyyy-MM-dd, included)\n"
    "  --to DATE                only the days up to this one (yyyy-MM-dd, included)\n"
    "  --since TIME             records from this local time on (a day alone: from its start)\n"
    "  --until TIME             records up to this time, included (a day alone: to its end;\n"
    "                           a minute: to its end). TIME: yyyy-MM-dd[ HH:mm[:ss[.zzz]]], or with T;\n"
    "                           now, today, yesterday, tomorrow; or from now: -30min, -1h, -2d,\n"
    "                           -1h30min, +1h (units s, min, h, d, w)\n"
    "  --utc                    times in UTC, not local time: those of --since and --until (today:\n"
    "                           the UTC day), the stamp that begins each plain record, time_iso\n"
    "  --type LIST              only these types, comma-separated: plain (0 and 3), debug (1),\n"
    "                           error (2), operator (4), keydown (5), common (6), numbers, or the\n"
    "                           library's names ZQL_LOG_ERROR, ELT_Log_Error, all, file\n"
    "  -g, --grep REGEX         only records whose text matches (Perl syntax)\n"
    "  -n N                     only the last N matching records (with --follow: then go on;\n"
    "                           with -r the newest N)\n"
    "  -r, --reverse            newest first (not with --follow or --state)\n"
    "  -u, --channel NAME       a channel to read; again for more (beside or in place of CHANNEL)\n"
    "  --json                   one JSON object a record: time, type, text, file, type_name,\n"
    "                           channel, host, time_iso, id (and part, parts)\n"
    "  --max-record BYTES       with --json: the longest line; a longer record is printed in\n"
    "                           numbered parts with the same id (default 61440; 0: no limit)\n"
    "  -f, --follow             go on printing records as they are written, like tail -f; waits\n"
    "                           for FOLDER and its Log folder when they do not exist yet\n"
    "  --all-channels           every channel of the tree, merged in time order\n"
    "  --list-channels          the tree's channels, one a line: name, first and last day, days,\n"
    "                           files, bytes (tab-separated; with --json as JSON objects)\n"
    "  --color WHEN             auto (default): error and debug records in colour on a terminal;\n"
    "                           always; never. On a terminal (or with always) control bytes but tab\n"
    "                           are shown as \\xHH\n"
    "  --state FILE             start after the last record an earlier run with this state file\n"
    "                           printed and its reader read; keep the place there\n"
    "  --hold-back BYTES        with --state behind a pipe: a record counts as taken only once\n"
    "                           the reader has read this many bytes past it (for syslog-ng)\n"
    "  --error-log              also read <channel>_Error*.log in the log root (its lines repeat\n"
    "                           the error records, so they appear twice)\n"
    "  --codec NAME             the files' codec; auto (default): each file as UTF-8 when it is\n"
    "                           UTF-8, else in the fallback codec\n"
    "  --fallback-codec NAME    with --codec auto: for files that are not UTF-8 (default: the\n"
    "                           locale's codec when it is not UTF-8, else GBK)\n"
    "  --interval MS            with --follow: how often the files are looked at (default 250)\n"
    "  --version                prints the version\n"
    "  -h, --help               prints this\n"
    "\n"
    "Arguments:\n"
    "  FOLDER                   the host's application folder or its Log folder\n"
    "  CHANNEL                  a channel's name, as the host registered it (several: merged)\n"
    "\n"
    "Exit status: 0 done, 1 no file of the channel found, 2 a bad argument or a state file that\n"
    "cannot be used, 3 state file in use by another run, 4 a file could not be read.\n";

// szLong is also the key under which ParseArgs keeps the values, so a lookup by another spelling
// finds nothing. cShort is 0 where there is no one-letter form, and bValue decides whether the
// option takes the text or the argument after it.
struct OptionDef {
    const char *szLong;
    char cShort;
    bool bValue;
};

// ParseArgs searches the whole table and keeps the last match, so the order has no meaning, but a
// name or letter must not stand here twice. -? is not in the table; the parser maps it to help.
const OptionDef kOptions[] = {
    {"from", 0, true},        {"to", 0, true},          {"since", 0, true},        {"until", 0, true},
    {"type", 0, true},        {"grep", 'g', true},      {"n", 'n', true},          {"json", 0, false},
    {"max-record", 0, true},  {"follow", 'f', false},   {"all-channels", 0, false}, {"state", 0, true},
    {"hold-back", 0, true},   {"error-log", 0, false},  {"codec", 0, true},        {"fallback-codec", 0, true},
    {"interval", 0, true},    {"version", 0, false},    {"help", 'h', false},
    {"reverse", 'r', false},  {"utc", 0, false},        {"channel", 'u', true},    {"list-channels", 0, false},
    {"color", 0, true},
};

// "yyyy-MM-dd", "yyyy-MM-dd HH:mm[:ss[.zzz]]" (or with a T) as a stamp of
// the files' form. Parts left out are the start of the period given, or
// with bEnd its last millisecond: a day alone is the whole day, a minute
// the whole minute.
bool ParseWhen(const QString &strArg, bool bEnd, QByteArray *pStamp)
{
    // From here on a character is one byte, so the form can be checked by fixed positions: year at
    // 0, month at 5, day at 8, hour at 11.
    const QByteArray s = strArg.trimmed().toLatin1();
    // Reads n digits from position i as a number, or gives -1 when the text ends before them or
    // one is not a digit. A sign is refused too, so a negative result can only mean failure.
    auto digits = [&](int i, int n) {
        if (i + n > s.size())
            return -1;
        int v = 0;
        for (int k = i; k < i + n; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return -1;
            v = v * 10 + (s[k] - '0');
        }
        return v;
    };
    // The length is tested first because s[4] and s[7] may be read only once the text is known to
    // reach that far.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return false;
    const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
    if (y < 0 || mo < 0 || d < 0 || !QDate::isValid(y, mo, d))
        return false;
    // These values hold for a day alone; the parts found below replace theirs. With bEnd,
    // 2024-05-01 10:30 keeps 59 seconds and 999 ms and becomes 10:30:59:999, without it
    // 10:30:00:000.
    int h = bEnd ? 23 : 0, mi = bEnd ? 59 : 0, sec = bEnd ? 59 : 0, ms = bEnd ? 999 : 0;
    if (s.size() > 10) {
        if ((s[10] != ' ' && s[10] != 'T') || s.size() < 16 || s[13] != ':')
            return false;
        h = digits(11, 2);
        mi = digits(14, 2);
        if (h < 0 || mi < 0)
            return false;
        sec = bEnd ? 59 : 0;
        ms = bEnd ? 999 : 0;
        if (s.size() > 16) {
            if (s[16] != ':' || (sec = digits(17, 2)) < 0)
                return false;
            ms = bEnd ? 999 : 0;
            if (s.size() > 19) {
                const int n = s.size() - 20;
                // One to three digits are taken after a point, a comma or the colon that the
                // stamps themselves use, so a stamp in the files' form is accepted as an argument.
                if ((s[19] != '.' && s[19] != ':' && s[19] != ',') || n < 1 || n > 3 || (ms = digits(20, n)) < 0)
                    return false;
                // The digits are a decimal fraction, not a count of milliseconds: .5 is read as 5
                // with n = 1 and multiplied twice to 500, and .25 becomes 250.
                for (int k = n; k < 3; ++k)
                    ms *= 10;
            }
        }
    }
    // The digit checks alone would let 24:00 or second 60 through; QTime refuses them.
    if (!QTime::isValid(h, mi, sec, ms))
        return false;
    char sz[32];
    // The parts are padded to fixed widths with the larger units first, so stamps compare as text
    // in the order of time. ParseArgs relies on this when it narrows the bounds and looks for an
    // empty range.
    std::snprintf(sz, sizeof(sz), "%04d-%02d-%02d %02d:%02d:%02d:%03d", y, mo, d, h, mi, sec, ms);
    *pStamp = sz;
    return true;
}

// A moment as a stamp of the files' form: local time, ASCII digits.
QByteArray LocalStamp(const QDateTime &dt)
{
    // ParseTime passes local and UTC values, so the conversion comes before the date is split off:
    // the local day can differ from the UTC day.
    const QDateTime l = dt.toLocalTime();
    const QDate d = l.date();
    const QTime t = l.time();
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%04d-%02d-%02d %02d:%02d:%02d:%03d", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second(), t.msec());
    return sz;
}

// An offset from now: one or more parts of digits and a unit ("-1h30min",
// "+2d", "-1h 30min"), in milliseconds.
bool ParseOffset(const QString &strArg, qint64 *pnMs)
{
    // The units are fixed lengths: -1d is 24 hours back, which across a change to or from summer
    // time is another hour of the clock. m means minutes, like min; there is no unit for months.
    static const struct {
        const char *sz;
        qint64 nMs;
    } kUnits[] = {
        {"s", 1000},          {"sec", 1000},          {"second", 1000},       {"seconds", 1000},
        {"min", 60000},       {"minute", 60000},      {"minutes", 60000},     {"m", 60000},
        {"h", 3600000},       {"hour", 3600000},      {"hours", 3600000},     {"d", 86400000},
        {"day", 86400000},    {"days", 86400000},     {"w", 604800000},       {"week", 604800000},
        {"weeks", 604800000},
    };
    const QByteArray s = strArg.trimmed().toLatin1();
    // The shortest offset is a sign, a digit and a unit, such as -1h. Text without a sign is no
    // offset, and ParseTime goes on to try it as a day word or date.
    if (s.size() < 3 || (s[0] != '-' && s[0] != '+'))
        return false;
    qint64 nTotal = 0;
    int i = 1;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        const int nDigits = i;
        qint64 n = 0;
        // At most nine digits are read, so that one part times the 604800000 ms of a week, about
        // 6e17, fits in a qint64. A tenth digit is left where the unit should begin, and the check
        // below refuses it.
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i - nDigits < 9; ++i)
            n = n * 10 + (s[i] - '0');
        const int nUnit = i;
        // A unit is made of small letters, and ParseTime passes the argument as typed, so -1H is
        // refused although NOW and Today are accepted.
        while (i < s.size() && s[i] >= 'a' && s[i] <= 'z')
            ++i;
        // A part without digits or without a unit is refused, and so is a space between the two or
        // a second sign. -1h 30min goes round twice: 1 * 3600000, then 30 * 60000, in all 5400000
        // ms, negated at the end.
        if (i == nDigits || nUnit == nDigits || nUnit == i)
            return false;
        const QByteArray unit = s.mid(nUnit, i - nUnit);
        qint64 nUnitMs = 0;
        for (const auto &u : kUnits)
            if (unit == u.sz)
                nUnitMs = u.nMs;
        if (!nUnitMs)
            return false;
        nTotal += n * nUnitMs;
    }
    *pnMs = s[0] == '-' ? -nTotal : nTotal;
    return true;
}

// --since and --until: the forms of ParseWhen, in local time or with bUtc
// in UTC; or from now: "now", "today", "yesterday", "tomorrow" (whole days,
// local or UTC) and offsets. As a stamp of the files (local time).
bool ParseTime(const QString &strArg, bool bEnd, bool bUtc, const QDateTime &now, QByteArray *pStamp)
{
    const QString s = strArg.trimmed().toLower();
    qint64 nOffset = 0;
    if (s == QLatin1String("now")) {
        *pStamp = LocalStamp(now);
        return true;
    }
    // An offset is an exact moment, so neither bEnd nor bUtc changes it, unlike the day words and
    // dates further down.
    if (ParseOffset(strArg, &nOffset)) {
        const QDateTime dt = now.addMSecs(nOffset);
        // Outside the years 1 to 9999 the stamp would lose its four-digit year and no longer sort
        // as text.
        if (!dt.isValid() || dt.date().year() < 1 || dt.date().year() > 9999)
            return false;
        *pStamp = LocalStamp(dt);
        return true;
    }
    QString strWhen = strArg;
    // 2 stands for no day word; the argument then goes to ParseWhen as typed. A day word is first
    // turned into its date, so that ParseWhen widens it by bEnd like a date written out: until
    // today ends at 23:59:59:999.
    const int nDay = s == QLatin1String("yesterday") ? -1 : s == QLatin1String("today") ? 0 : s == QLatin1String("tomorrow") ? 1 : 2;
    // The day is that of the zone asked for: at 22:00 in a zone five hours behind UTC, today with
    // --utc is already the next date.
    if (nDay < 2)
        strWhen = (bUtc ? now.toUTC() : now).date().addDays(nDay).toString(Qt::ISODate);
    QByteArray stamp;
    if (!ParseWhen(strWhen, bEnd, &stamp))
        return false;
    if (!bUtc) {
        *pStamp = stamp;
        return true;
    }
    // The stamp is split again, read as UTC and written as local time, so the format string here
    // must match what ParseWhen prints. In a zone eight hours ahead of UTC, 2024-05-01
    // 00:00:00:000 becomes 2024-05-01 08:00:00:000.
    const QString strStamp = QString::fromLatin1(stamp);
    const QDateTime utc(QDate::fromString(strStamp.left(10), Qt::ISODate),
                        QTime::fromString(strStamp.mid(11), QStringLiteral("hh:mm:ss:zzz")), Qt::UTC);
    if (!utc.isValid())
        return false;
    *pStamp = LocalStamp(utc);
    return true;
}

// toLongLong fails for empty text, trailing letters and numbers beyond 64 bits, so these are
// refused like a number under nMin, and *pn keeps its value. Upper limits are left to the caller.
bool ParseCount(const QString &s, qint64 nMin, qint64 *pn)
{
    bool bOk = false;
    const qint64 n = s.toLongLong(&bOk);
    if (!bOk || n < nMin)
        return false;
    *pn = n;
    return true;
}

} // namespace

// Returns -1 when the run is to go on, else the exit status: kExitDone after --help or --version,
// kExitUsage with the message in *pstrError. The raw values are collected first and checked
// together afterwards, so options may come in any order. args must not hold the program's name,
// since the first argument that is no option is the folder. After an error *po may be partly
// filled.
int ParseArgs(const QStringList &args, Options *po, QString *pstrError)
{
    Options &o = *po;
    QHash<QString, QStringList> values; // every value given, in order
    QStringList pos;
    auto bad = [&](const QString &s) {
        *pstrError = s;
        return int(kExitUsage);
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // What follows -- is positional even when it begins with a dash, so such folders and
        // channels can still be named.
        if (a == QLatin1String("--")) {
            pos += args.mid(i + 1);
            break;
        }
        if (a.size() < 2 || a[0] != QLatin1Char('-')) {
            pos << a;
            continue;
        }
        // --name, --name=value; -x, -xVALUE, and switches together (-rf, -rn 5)
        const OptionDef *pDef = nullptr;
        QString strValue;
        bool bHasValue = false;
        if (a.startsWith(QLatin1String("--"))) {
            // The first equals sign splits the name from the value, so the value may hold more of
            // them: --grep=a=b gives grep and a=b. An empty value after the sign still counts as
            // given.
            const int nEq = a.indexOf(QLatin1Char('='));
            const QString strName = a.mid(2, nEq < 0 ? -1 : nEq - 2);
            if (nEq >= 0) {
                strValue = a.mid(nEq + 1);
                bHasValue = true;
            }
            for (const OptionDef &s : kOptions)
                if (strName == QLatin1String(s.szLong))
                    pDef = &s;
        } else {
            // Switches up to an option that takes a value: it takes the rest.
            int k = 1;
            // For -rn5 the first round records r and goes on, the second finds n, which takes a
            // value, and stops with k at the n; the rest, 5, is its value. For -rf the loop stops
            // at f, the last letter, which is recorded further down like a long option.
            for (;; ++k) {
                pDef = nullptr;
                for (const OptionDef &s : kOptions)
                    if ((s.cShort && a[k] == QLatin1Char(s.cShort)) || (a == QLatin1String("-?") && !qstrcmp(s.szLong, "help")))
                        pDef = &s;
                if (!pDef || pDef->bValue || k + 1 == a.size())
                    break;
                // The null string only makes the key exist, which is all that isSet looks at for a
                // switch.
                values[QLatin1String(pDef->szLong)] << QString();
            }
            if (pDef && pDef->bValue && k + 1 < a.size()) {
                strValue = a.mid(k + 1);
                bHasValue = true;
            }
        }
        if (!pDef)
            return bad(QStringLiteral("unknown option: ") + a + QStringLiteral(" (see --help)"));
        const QString strName = QLatin1String(pDef->szLong);
        if (pDef->bValue && !bHasValue) {
            // The next argument is taken whatever it looks like. This is what lets --since -1h
            // work, where the value itself begins with a dash.
            if (i + 1 >= args.size())
                return bad(QStringLiteral("the option --") + strName + QStringLiteral(" needs a value"));
            strValue = args[++i];
        } else if (!pDef->bValue && bHasValue) {
            return bad(QStringLiteral("the option --") + strName + QStringLiteral(" takes no value"));
        }
        values[strName] << strValue;
    }
    auto isSet = [&](const char *sz) { return values.contains(QLatin1String(sz)); };
    // The last value given: an option given again overrides.
    auto value = [&](const char *sz) {
        // constFind does not create an entry, as operator[] would, after which isSet would be
        // true. last() needs a list that is not empty, and keys are made only together with a
        // first value.
        const auto it = values.constFind(QLatin1String(sz));
        return it == values.cend() ? QString() : it->last();
    };

    // This comes before the checks on folder and channels, so --help and --version work without
    // them. An option that cannot be parsed has already ended the run above.
    if (isSet("help")) {
        std::fputs(kHelp, stdout);
        return kExitDone;
    }
    if (isSet("version")) {
        std::printf("zqlog-cat %s\n", ZARNQLOG_VERSION_STRING);
        return kExitDone;
    }
    o.bAll = isSet("all-channels");
    o.bListChannels = isSet("list-channels");
    // The keys are checked against a list of what is allowed, so a new option is refused here
    // until it is added. --all-channels is refused too, so past this block the two modes do not
    // occur together.
    if (o.bListChannels) {
        // A listing of the tree: which days and files only.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key() != QLatin1String("list-channels") && it.key() != QLatin1String("from")
                && it.key() != QLatin1String("to") && it.key() != QLatin1String("error-log")
                && it.key() != QLatin1String("json"))
                return bad(QStringLiteral("--list-channels takes only --from, --to, --error-log and --json, not --") + it.key());
        if (pos.size() != 1)
            return bad(QStringLiteral("with --list-channels only a folder is given (see --help)"));
    }
    // The channels: -u NAME and the arguments after the folder.
    const QStringList named = values.value(QStringLiteral("channel")) + pos.mid(1);
    if (o.bAll && (pos.size() != 1 || !named.isEmpty()))
        return bad(QStringLiteral("with --all-channels only a folder is given (see --help)"));
    if (!o.bAll && !o.bListChannels && (pos.isEmpty() || named.isEmpty()))
        return bad(QStringLiteral("a folder and a channel name are needed (see --help)"));
    // The three checks above leave at least one positional argument in every mode, so pos[0]
    // exists.
    o.strFolder = pos[0];
    if (o.strFolder.isEmpty())
        return bad(QStringLiteral("the folder is empty"));
    for (const QString &strName : named) {
        if (strName.isEmpty())
            return bad(QStringLiteral("the channel name is empty"));
        // A channel named twice is kept once, at its first place; the comparison is
        // case-sensitive.
        if (!o.names.contains(strName))
            o.names << strName;
    }
    o.bJson = isSet("json");
    o.bFollow = isSet("follow");
    o.bErrorLog = isSet("error-log");
    // The bounds, each with the option it came from, for the message.
    QString strSinceFrom, strUntilFrom;
    // These day bounds are set before --since and --until, which then only narrow them. They stay
    // local days even with --utc.
    for (const char *szOpt : {"from", "to"}) {
        if (!isSet(szOpt))
            continue;
        const QString v = value(szOpt);
        const bool bTo = szOpt[0] == 't';
        QByteArray stamp;
        // ParseWhen would also accept a time of day or spaces around the date; the length of
        // exactly 10 rules both out.
        if (v.size() != 10 || !ParseWhen(v, bTo, &stamp))
            return bad(QStringLiteral("not a date (yyyy-MM-dd): ") + v);
        (bTo ? o.until : o.since) = stamp;
        (bTo ? strUntilFrom : strSinceFrom) = QStringLiteral("--") + QLatin1String(szOpt) + QLatin1Char(' ') + v;
    }
    o.bUtc = isSet("utc");
    // The clock is read once for both bounds, so --since now --until now gives two equal stamps
    // and not a range that depends on the time between two readings.
    const QDateTime now = QDateTime::currentDateTime();
    for (const char *szOpt : {"since", "until"}) {
        if (!isSet(szOpt))
            continue;
        const bool bUntil = szOpt[0] == 'u';
        QByteArray stamp;
        if (!ParseTime(value(szOpt), bUntil, o.bUtc, now, &stamp))
            return bad(QStringLiteral("not a time (yyyy-MM-dd[ HH:mm[:ss[.zzz]]], now, today, yesterday, tomorrow "
                                      "or an offset such as -1h): ")
                       + value(szOpt));
        // Beside --from/--to the narrower bound holds.
        QByteArray &bound = bUntil ? o.until : o.since;
        // The later start or the earlier end wins: with --from 2024-05-01, a --since of 2024-04-30
        // 12:00 changes nothing. The text for the message changes together with the bound, so the
        // error below names the option that counted.
        if (bound.isEmpty() || (bUntil ? stamp < bound : stamp > bound)) {
            bound = stamp;
            (bUntil ? strUntilFrom : strSinceFrom) = QStringLiteral("--") + QLatin1String(szOpt) + QLatin1Char(' ') + value(szOpt);
        }
    }
    if (!o.since.isEmpty() && !o.until.isEmpty() && o.since > o.until)
        return bad(QStringLiteral("the time range is empty: ") + strSinceFrom + QStringLiteral(" is after ") + strUntilFrom);
    // The days are cut from the bounds after all four options have been merged, so --since and
    // --until limit them too. Without a bound the day is empty.
    o.strFromDay = QString::fromLatin1(o.since.left(10));
    o.strToDay = QString::fromLatin1(o.until.left(10));
    if (isSet("type") && !ParseTypes(value("type"), &o.types))
        return bad(QStringLiteral("unknown record type in: ") + value("type"));
    if (isSet("grep")) {
        o.strGrep = value("grep");
        o.bGrep = true;
    }
    qint64 n = 0;
    if (isSet("n")) {
        // The upper limit has to be tested before the cast to int below. 0 is a valid count.
        if (!ParseCount(value("n"), 0, &n) || n > INT_MAX)
            return bad(QStringLiteral("not a number of records: ") + value("n"));
        o.nLast = int(n);
    }
    if (isSet("interval")) {
        if (!ParseCount(value("interval"), 1, &n) || n > 3600000)
            return bad(QStringLiteral("not a number of milliseconds: ") + value("interval"));
        o.nIntervalMs = int(n);
    }
    if (isSet("state")) {
        o.strState = value("state");
        if (o.strState.isEmpty())
            return bad(QStringLiteral("not a state file: the name is empty"));
    }
    if (isSet("hold-back")) {
        if (!ParseCount(value("hold-back"), 0, &o.nHoldBack))
            return bad(QStringLiteral("not a number of bytes: ") + value("hold-back"));
        if (!isSet("state"))
            return bad(QStringLiteral("--hold-back needs --state"));
    }
    o.nMaxRecord = o.bJson ? kDefaultMaxRecord : 0;
    if (isSet("max-record")) {
        // 0 means no limit and passes; other values must reach kMinMaxRecord. Without --json the
        // limit stays 0, and giving one is an error.
        if (!ParseCount(value("max-record"), 0, &o.nMaxRecord) || (o.nMaxRecord > 0 && o.nMaxRecord < kMinMaxRecord))
            return bad(QStringLiteral("not a number of bytes, 0 or at least %1: ").arg(kMinMaxRecord) + value("max-record"));
        if (!o.bJson)
            return bad(QStringLiteral("--max-record needs --json"));
    }
    o.bReverse = isSet("reverse");
    if (o.bReverse && o.bFollow)
        return bad(QStringLiteral("-r (newest first) and --follow cannot be used together"));
    if (o.bReverse && isSet("state"))
        return bad(QStringLiteral("-r (newest first) and --state cannot be used together"));
    // For auto, o.colour is left as the caller's Options has it.
    if (isSet("color")) {
        const QString v = value("color");
        if (v == QLatin1String("always"))
            o.colour = Options::ColourAlways;
        else if (v == QLatin1String("never"))
            o.colour = Options::ColourNever;
        else if (v != QLatin1String("auto"))
            return bad(QStringLiteral("not auto, always or never: --color ") + v);
    }
    const QString strCodec = isSet("codec") ? value("codec") : QStringLiteral("auto");
    // auto is recognised in any case here, unlike the value of --color. The codecs found belong to
    // Qt and must not be deleted.
    if (strCodec.compare(QLatin1String("auto"), Qt::CaseInsensitive) != 0) {
        o.codecs.forced = QTextCodec::codecForName(strCodec.toLatin1());
        if (!o.codecs.forced)
            return bad(QStringLiteral("unknown codec: ") + strCodec);
        if (isSet("fallback-codec"))
            return bad(QStringLiteral("--fallback-codec needs --codec auto"));
    }
    if (isSet("fallback-codec")) {
        o.codecs.fallback = QTextCodec::codecForName(value("fallback-codec").toLatin1());
        if (!o.codecs.fallback)
            return bad(QStringLiteral("unknown codec: ") + value("fallback-codec"));
    } else {
        // The codec the library writes with on this machine, when it is not
        // UTF-8 (a Windows code page); else that of a Chinese Windows host.
        QTextCodec *local = QTextCodec::codecForLocale();
        o.codecs.fallback = local && local->mibEnum() != 106 ? local : QTextCodec::codecForName("GBK");
    }
    return -1;
}

} // namespace zqlr
