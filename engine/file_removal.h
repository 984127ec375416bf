#pragma once

#include <QString>

// How a run gets rid of the files it removes from the input folder.
enum class Removal { Delete, Trash };

// Removes `name` from `folder`: deleted, or moved to the platform's trash.
// When the trash cannot take it the file stays where it was; a trash that
// fails never turns into a deletion. Returns empty on success, otherwise
// the failure for the log and the error box: `delete_failure` when deleting
// failed, "không chuyển được vào Thùng rác: " + name when the trash did.
QString remove_input_file(const QString &folder, const QString &name, Removal how, const QString &delete_failure);
