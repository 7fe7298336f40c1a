#pragma once
// The two small dialogs of output naming: the free file-name dialog, asked once per capture in
// free naming mode, and the prefix-list dialog behind the "编辑..." entry of the prefix box.

#include "core/Notifier.h"

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPlainTextEdit;

namespace tsl {

// Why a typed name or prefix is refused.
enum class NameProblem { None, ForbiddenCharacters, Empty };

// A free file name: refused when it holds one of \ / : * ? < > |, a control character, or is
// "." or ".." (a name must never leave the output folder); refused when empty. Spaces alone
// are a name.
NameProblem CheckFreeName(const QString& name);

// Splits a prefix list at '|'. False (and `prefixes` empty) for an empty text or an empty piece
// (leading, trailing or doubled '|'); `problem` then says which message applies: an empty piece
// is a format error, a prefix that could not stand in a file name (CheckFreeName) is refused
// with the forbidden characters.
bool ParsePrefixList(const QString& text, QStringList& prefixes, NameProblem& problem);

// "文件名中不能包含下列任何字符:" followed by the list on its own line.
QString ForbiddenCharactersMessage();

// Asks for one file name. The typed name is used as typed (the writer adds the extension).
class CCustomFileNameDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCustomFileNameDlg(QWidget* parent = nullptr);
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    QString Name() const { return name_; }
    QLineEdit* Edit() const { return edit_; }
    void accept() override;

private:
    INotifier* notifier_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QString name_;
};

// Edits the list of prefixes offered by the prefix box (caption "编辑").
class CDialogFileName : public QDialog {
    Q_OBJECT
public:
    explicit CDialogFileName(const QString& prefixList, QWidget* parent = nullptr);
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    // After "确定": the text as typed and its prefixes (without the editor entry).
    QString ListText() const { return text_; }
    QStringList Prefixes() const { return prefixes_; }
    QPlainTextEdit* Edit() const { return edit_; }
    void accept() override;

private:
    INotifier* notifier_ = nullptr;
    QPlainTextEdit* edit_ = nullptr;
    QString text_;
    QStringList prefixes_;
};

} // namespace tsl
