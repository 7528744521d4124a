#pragma once

// The main function of a widget test: the preferences in a throwaway directory chosen
// before Qt looks for it, a fixed locale, and a QApplication (tests run offscreen).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#define RAVIKHUB_WIDGET_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QTemporaryDir configHome;                                                                  \
        if (!configHome.isValid())                                                                 \
            return 1;                                                                              \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));                          \
        QLocale::setDefault(QLocale::c());                                                         \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
