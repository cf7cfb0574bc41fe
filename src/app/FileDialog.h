#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace corvanta {

enum class FileDialogKind { Open, Save };

// The window's one file dialog: its settings persist from one showing to the next, and
// each use sets only what it needs.
struct FileDialogSettings {
    FileDialogKind kind = FileDialogKind::Open;
    QString title;
    QString fileName;     // the name offered before showing; the chosen full path after
    QString filter;       // "description|pattern|description|pattern"; empty: no type list
    int filterIndex = 0;  // the type selected when the dialog shows
    int chosenFilter = 0; // after a confirmed choice: the type selected then
    QString initialFolder;
    bool fileMustExist = true;
    bool pathMustExist = true;
    bool overwritePrompt = true;
    bool noChangeDir = false; // when false, a confirmed choice becomes the current folder
};

// Shows the dialog modally over `parent` (the system's own dialog on Windows, Qt's elsewhere);
// true when the user confirmed a file, whose full path is then in settings.fileName and the
// file type left selected in settings.chosenFilter. A name typed without an extension gets the
// selected file type's extension.
bool showFileDialog(QWidget* parent, FileDialogSettings& settings);

// Tests: the next showFileDialog answers with this path (empty: cancel) without showing; the
// type selected stays settings.filterIndex.
void setNextFileDialogAnswer(std::optional<QString> path);

// The name the user typed when the system's save dialog added the selected type's extension
// to it: "list.xlsx.txt" becomes "list.xlsx" when both are types of `filters` (Qt's filter
// list). Windows' dialog does that for extensions no program on the computer registered.
QString withoutAddedExtension(const QString& path, const QStringList& filters);

// Qt's filter list for a "description|pattern" text: "description (pattern)" entries.
QStringList qtFileFilters(const QString& filter);

} // namespace corvanta
