/*
 * Shows the window's file dialog from a FileDialogSettings record and writes the user's choice
 * back into it. qtFileFilters turns the "description|pattern" text into Qt's filter entries,
 * extensionOf reads a single extension out of one entry, and showFileDialog uses both to set the
 * default suffix that follows the selected type. On Windows a saved name also passes through
 * withoutAddedExtension. A path given to setNextFileDialogAnswer is used once in place of the
 * dialog, and a confirmed choice can also change the process's current folder.
 */
#include "app/FileDialog.h"

#include "app/ScreenFit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace corvanta {

namespace {

// Holds a path for the next call only: showFileDialog reads it and resets it, so one answer serves
// one showing.
std::optional<QString>& nextAnswer() {
    static std::optional<QString> answer;
    return answer;
}

// The extension of a pattern such as "*.txt"; empty for "*.*" and the like.
QString extensionOf(const QString& qtFilter) {
    // Matches only an entry that ends in a single "(*.ext)" of letters and digits. "文本文档 (*.txt)"
    // gives "txt"; "(*.*)" and a list such as "(*.txt *.csv)" give empty, so those entries set no
    // default suffix.
    static const QRegularExpression pattern(R"(\(\*\.([A-Za-z0-9]+)\)$)");
    const QRegularExpressionMatch match = pattern.match(qtFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QString withoutAddedExtension(const QString& path, const QStringList& filters) {
    QStringList extensions;
    for (const QString& filter : filters)
        if (const QString extension = extensionOf(filter); !extension.isEmpty())
            extensions << extension.toLower();
    const QString name = QFileInfo(path).fileName();
    const qsizetype last = name.lastIndexOf('.');
    // before is the dot ahead of the last extension. Zero or less means the name has one
    // extension, or its only other dot starts the name (".xlsx.txt"), and the path is returned
    // unchanged.
    const qsizetype before = last > 0 ? name.lastIndexOf('.', last - 1) : -1;
    if (before <= 0)
        return path;
    const QString added = name.mid(last + 1).toLower();
    const QString typed = name.mid(before + 1, last - before - 1).toLower();
    // A name is cut only when its two extensions differ and both belong to the filters:
    // "list.xlsx.txt" loses ".txt", while "list.txt.txt" and "notes.v2.txt" stay as they are.
    if (typed == added || !extensions.contains(added) || !extensions.contains(typed))
        return path;
    // Drops name.size() - last characters from the end, which are the last dot and the added
    // extension.
    return path.left(path.size() - (name.size() - last));
}

QStringList qtFileFilters(const QString& filter) {
    QStringList filters;
    const QStringList parts = filter.split('|');
    // Parts are read in pairs. A trailing description with no pattern is dropped, and an empty
    // text gives no filters at all.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // The description's own "(*.CSV)" gives way to the pattern that really applies.
        description.remove(QRegularExpression(R"(\([^()]*\)$)"));
        filters << description.trimmed() + " (" + parts[i + 1].trimmed() + ")";
    }
    return filters;
}

void setNextFileDialogAnswer(std::optional<QString> path) {
    nextAnswer() = std::move(path);
}

bool showFileDialog(QWidget* parent, FileDialogSettings& settings) {
    const QStringList filters = qtFileFilters(settings.filter);
    QString chosen;
    // Starts from the type that is shown, so a cancel or a test answer reports that type.
    settings.chosenFilter = settings.filterIndex;
    if (nextAnswer()) {
        chosen = *nextAnswer();
        nextAnswer().reset();
        // A test answer for a save with no extension gets the shown type's extension, as the real
        // dialog's default suffix would add it. An index past the filters, or an entry with no
        // single extension, adds nothing.
        if (!chosen.isEmpty() && QFileInfo(chosen).suffix().isEmpty() &&
            settings.kind == FileDialogKind::Save && settings.filterIndex < filters.size()) {
            const QString extension = extensionOf(filters.value(settings.filterIndex));
            if (!extension.isEmpty())
                chosen += "." + extension;
        }
    } else {
        QFileDialog dialog(parent, settings.title);
#ifndef Q_OS_WIN
        // Elsewhere Qt's own dialog, the same on every desktop; Windows users get the
        // system's, with its sidebar, Quick Access and network places.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
#endif
        dialog.setOption(QFileDialog::ReadOnly, false);
        const bool save = settings.kind == FileDialogKind::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Only an open with fileMustExist insists on an existing file; a save accepts any name.
        dialog.setFileMode(!save && settings.fileMustExist ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.overwritePrompt);
        if (!settings.initialFolder.isEmpty())
            dialog.setDirectory(settings.initialFolder);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            dialog.selectNameFilter(filters.value(settings.filterIndex));
            dialog.setDefaultSuffix(extensionOf(filters.value(settings.filterIndex)));
            // Follows the user's change of type, so a name typed without an extension gets the
            // newly selected type's extension.
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                             [&dialog](const QString& selected) {
                                 dialog.setDefaultSuffix(extensionOf(selected));
                             });
        }
        if (!settings.fileName.isEmpty())
            dialog.selectFile(settings.fileName);
        fitDialogToScreen(&dialog, parent);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        chosen = dialog.selectedFiles().constFirst();
        // indexOf gives -1 when the selected filter is not one of these entries, and chosenFilter
        // then keeps filterIndex.
        if (const qsizetype type = filters.indexOf(dialog.selectedNameFilter()); type >= 0)
            settings.chosenFilter = static_cast<int>(type);
#ifdef Q_OS_WIN
        if (save)
            chosen = withoutAddedExtension(chosen, filters);
#endif
    }
    if (chosen.isEmpty())
        return false;
    // Stored as an absolute path with the platform's separators, which are backslashes on Windows.
    settings.fileName = QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath());
    if (!settings.noChangeDir)
        QDir::setCurrent(QFileInfo(chosen).absolutePath());
    return true;
}

} // namespace corvanta
