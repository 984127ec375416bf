#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// Points QSettings at a place of the tests' own, once per test program: the
// user's settings are never read or written. They go into `settings_folder`,
// or a folder that lives as long as the program. (The windows' run records
// go where each test window says: see MainWindow::set_record_folder.)
inline void use_scratch_user_scope(const QString &settings_folder = {})
{
    static const bool once = [&settings_folder] {
        QCoreApplication::setOrganizationName(QStringLiteral("velkaro-tests"));
        QString folder = settings_folder;
        if (folder.isEmpty()) {
            static QTemporaryDir scratch;
            folder = scratch.path();
        }
        // A file on every system, also where the default is the registry.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
        return true;
    }();
    (void)once;
}
