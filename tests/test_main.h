#pragma once

// QTEST_GUILESS_MAIN, and the ending the window's tests share, except that
// on Windows the program ends at once when its tests are done, with their
// result: under wine a program whose threads started child processes and
// waited on them keeps waiting when it exits (normally or by _Exit), long
// after its last test.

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

// A test program's main() with the given application object, set up by
// the statements that follow (as QTEST_MAIN sets up its QApplication).
#define VELKARO_TEST_MAIN_OF(Application, TestObject, ...)                                                            \
    int main(int argc, char *argv[])                                                                                  \
    {                                                                                                                 \
        int result = 0;                                                                                               \
        {                                                                                                             \
            Application application(argc, argv);                                                                      \
            __VA_ARGS__;                                                                                              \
            TestObject test;                                                                                          \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                \
            result = QTest::qExec(&test, argc, argv);                                                                 \
        }                                                                                                             \
        return end_test_program(result);                                                                              \
    }
#define VELKARO_TEST_MAIN(TestObject) VELKARO_TEST_MAIN_OF(QCoreApplication, TestObject)
#else
#define VELKARO_TEST_MAIN(TestObject) QTEST_GUILESS_MAIN(TestObject)
#endif
