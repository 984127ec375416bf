#pragma once

// QTEST_GUILESS_MAIN, and the ending the window's tests share, except that
// on Windows the program ends as the program itself does (finish_program):
// terminated once its tests are done, with their result, before the
// toolchain's runtime destroys thread-local storage.

#include "lasting_threads.h"

#include <QCoreApplication>
#include <QTest>

#ifdef Q_OS_WIN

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
        return finish_program(result);                                                                                    \
    }
#define VELKARO_TEST_MAIN(TestObject) VELKARO_TEST_MAIN_OF(QCoreApplication, TestObject)
#else
#define VELKARO_TEST_MAIN(TestObject) QTEST_GUILESS_MAIN(TestObject)
#endif
