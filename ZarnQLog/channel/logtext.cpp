// logtext.cpp -- the record text: the type's prefix and the caller's text.
#include "../zarnqlog.h"

QString GetLogText(int nLogType, QString &strLog)
{
    switch (nLogType) {
    case ELT_Log_Debug:
        return QStringLiteral(" ~调试：") + strLog;
    case ELT_Log_Error:
        return QStringLiteral(" ×错误：") + strLog;
    case ELT_Log_Operator:
        return QStringLiteral(" √操作：") + strLog;
    case ELT_Log_KeyDown:
        return QStringLiteral(" *按键：") + strLog;
    case ELT_Log_Common:
        return QStringLiteral(" +普通：") + strLog;
    default: // 0, 3 and every value outside the enumeration
        return QStringLiteral("  ") + strLog;
    }
}
