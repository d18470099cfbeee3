// matcher.cpp -- --grep. Where libpcre2-8 is there (Linux), the pattern runs
// on the record's UTF-8 bytes as they stand in the file; elsewhere through
// QRegularExpression on the text converted to UTF-16. Both are PCRE2 with the
// same options (UTF, and nothing else unless the pattern sets it), so a
// pattern means the same on both.
#include "emit.h"

#include <QTextCodec>

#ifdef ZQLR_HAVE_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <QRegularExpression>
#endif

namespace zqlr {

struct Matcher::Engine {
#ifdef ZQLR_HAVE_PCRE2
    pcre2_code *code = nullptr;
    pcre2_match_data *data = nullptr;
    bool bJit = false;
    ~Engine()
    {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
#else
    QRegularExpression re;
#endif
};

Matcher::Matcher() = default;
Matcher::~Matcher() = default;

bool Matcher::compile(const QString &strPattern, QString *pstrError)
{
    m_engine.reset(new Engine);
#ifdef ZQLR_HAVE_PCRE2
    const QByteArray pattern = strPattern.toUtf8();
    int nError = 0;
    PCRE2_SIZE nAt = 0;
    // Bytes that are not UTF-8 (a torn line) match nothing, rather than
    // stopping the match.
    m_engine->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()), PCRE2_SIZE(pattern.size()),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &nError, &nAt, nullptr);
    if (!m_engine->code) {
        PCRE2_UCHAR sz[256];
        pcre2_get_error_message(nError, sz, sizeof(sz));
        *pstrError = QString::fromUtf8(reinterpret_cast<const char *>(sz)) + QStringLiteral(" at offset ")
                     + QString::number(qulonglong(nAt));
        return false;
    }
    m_engine->bJit = pcre2_jit_compile(m_engine->code, PCRE2_JIT_COMPLETE) == 0;
    m_engine->data = pcre2_match_data_create_from_pattern(m_engine->code, nullptr);
    return true;
#else
    m_engine->re = QRegularExpression(strPattern);
    if (!m_engine->re.isValid()) {
        *pstrError = m_engine->re.errorString();
        return false;
    }
    m_engine->re.optimize();
    return true;
#endif
}

bool Matcher::matches(const Record &r) const
{
    QTextCodec *codec = r.pMeta->enc.codec();
#ifdef ZQLR_HAVE_PCRE2
    QByteArray converted;
    PCRE2_SPTR p = reinterpret_cast<PCRE2_SPTR>(r.text.data());
    PCRE2_SIZE n = r.text.size();
    if (codec) {
        converted = codec->toUnicode(r.text.data(), int(r.text.size())).toUtf8();
        p = reinterpret_cast<PCRE2_SPTR>(converted.constData());
        n = PCRE2_SIZE(converted.size());
    }
    const int rc = m_engine->bJit ? pcre2_jit_match(m_engine->code, p, n, 0, 0, m_engine->data, nullptr)
                                  : pcre2_match(m_engine->code, p, n, 0, 0, m_engine->data, nullptr);
    return rc >= 0;
#else
    const QString s = codec ? codec->toUnicode(r.text.data(), int(r.text.size()))
                            : QString::fromUtf8(r.text.data(), int(r.text.size()));
    return m_engine->re.match(s).hasMatch();
#endif
}

} // namespace zqlr
