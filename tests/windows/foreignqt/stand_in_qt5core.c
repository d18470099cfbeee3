/* stand_in_qt5core.c -- a DLL named Qt5Core.dll that is not the MinGW
 * QtCore: what a host built with another compiler or another Qt carries. A
 * module of that name already loaded is what the Windows loader hands to
 * every later DLL that imports "Qt5Core.dll". */
__declspec(dllexport) int StandInQtCore(void)
{
    return 42;
}
