#pragma once

// QTEST_GUILESS_MAIN, and the ending the window's tests share, except that
// on Windows the program ends at once when its tests are done, with their
// result: under wine a program whose threads started child processes and
// waited on them keeps waiting when it exits (normally or by _Exit), long
// after its last test, and a plain thread whose run Qt adopted may crash it
// then.

#include <QCoreApplication>
#include <QTest>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>

// Ends the test program with `result`, its output written out.
inline int end_test_program(int result)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(result));
    return result;
}

#define VELKARO_TEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char *argv[])                                                                                  \
    {                                                                                                                 \
        int result = 0;                                                                                               \
        {                                                                                                             \
            QCoreApplication application(argc, argv);                                                                 \
            TestObject test;                                                                                          \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                \
            result = QTest::qExec(&test, argc, argv);                                                                 \
        }                                                                                                             \
        return end_test_program(result);                                                                              \
    }
#else
#define VELKARO_TEST_MAIN(TestObject) QTEST_GUILESS_MAIN(TestObject)
#endif
