/*
 * Checks typed file names and '|'-separated prefix lists, and provides the two dialogs that ask
 * for them. CheckFreeName judges one name, and ParsePrefixList runs each piece of a list through
 * it. Both dialogs override accept, so "确定" closes the dialog only when the text passes. Otherwise
 * a message goes to the notifier, or to a message box when no notifier is set, and the edit keeps
 * focus. Name(), ListText() and Prefixes() are assigned only after the check passes, so a
 * cancelled or refused entry leaves them unchanged.
 */
#include "FileNameDialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tsl {

namespace {

// The characters a name may not contain. Control characters are refused separately in
// CheckFreeName, so this list does not need them.
const QString kForbidden = QStringLiteral("\\/:*?<>|");

// Sends a validation message to the notifier when one was set. Otherwise it shows a modal
// information box with an empty caption.
void Show(QWidget* parent, INotifier* notifier, const QString& text) {
    if (notifier) {
        notifier->Message(text.toStdString());
    } else {
        QMessageBox::information(parent, QString(), text);
    }
}

// Builds the OK/Cancel row shared by both dialogs. The accepted signal calls the virtual accept,
// so each dialog's checking override runs instead of a plain close.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QString::fromUtf8("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8("取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

// Characters are checked before emptiness. For example, "a:b" stops at ':' with
// ForbiddenCharacters, while "" skips the loop and the dot tests and returns Empty. Codes below
// 0x20 and 0x7f are tested directly as well as by Unicode category.
NameProblem CheckFreeName(const QString& name) {
    for (const QChar c : name) {
        if (kForbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f ||
            c.category() == QChar::Other_Control) {
            return NameProblem::ForbiddenCharacters;
        }
    }
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return NameProblem::ForbiddenCharacters;
    }
    return name.isEmpty() ? NameProblem::Empty : NameProblem::None;
}

// prefixes is cleared first and filled only when every piece passes, so it is empty after any
// failure. For example, "A|B" gives {"A","B"}, while "A||B" stops at the empty middle piece with
// Empty. "" splits into one empty piece, so it also fails with Empty.
bool ParsePrefixList(const QString& text, QStringList& prefixes, NameProblem& problem) {
    prefixes.clear();
    problem = NameProblem::None;
    const QStringList pieces = text.split(QLatin1Char('|'));
    for (const QString& piece : pieces) {
        if (piece.isEmpty()) {
            problem = NameProblem::Empty;
            break;
        }
        // An empty piece was already caught above, so any refusal here, including "." or "..", is
        // reported as forbidden characters.
        if (CheckFreeName(piece) != NameProblem::None) {
            problem = NameProblem::ForbiddenCharacters;
            break;
        }
    }
    if (problem != NameProblem::None) {
        return false;
    }
    prefixes = pieces;
    return true;
}

QString ForbiddenCharactersMessage() {
    return QString::fromUtf8("文件名中不能包含下列任何字符:\n/ \\ : * ? < > |");
}

CCustomFileNameDlg::CCustomFileNameDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("文件名"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("文件名:"), this), 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setMinimumWidth(240);
    layout->addWidget(edit_, 0, 1);
    layout->addWidget(OkCancel(this), 1, 0, 1, 2);
}

// Forbidden characters clear the field, while an empty name leaves it as it is. In both cases
// accept returns without closing, so the dialog stays open until a valid name is typed or Cancel
// is pressed.
void CCustomFileNameDlg::accept() {
    const QString text = edit_->text();
    switch (CheckFreeName(text)) {
    case NameProblem::ForbiddenCharacters:
        Show(this, notifier_, ForbiddenCharactersMessage());
        edit_->clear();
        edit_->setFocus();
        return;
    case NameProblem::Empty:
        Show(this, notifier_, QString::fromUtf8("文件名不能为空！"));
        edit_->setFocus();
        return;
    case NameProblem::None:
        break;
    }
    name_ = text;
    QDialog::accept();
}

CDialogFileName::CDialogFileName(const QString& prefixList, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("编辑"));
    auto* layout = new QGridLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setPlainText(prefixList);
    edit_->setMinimumSize(260, 90);
    layout->addWidget(edit_, 0, 0);
    auto* hint = new QLabel(QString::fromUtf8("    文件名前缀之间用 '|' 字符分割。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint, 0, 1, Qt::AlignTop);
    layout->addWidget(OkCancel(this), 1, 0, 1, 2);
}

// A Forbidden problem gets the character list. An Empty problem (blank text or a stray '|') gets
// the format message, and the typed text stays in the editor for correction.
void CDialogFileName::accept() {
    const QString text = edit_->toPlainText();
    QStringList prefixes;
    NameProblem problem = NameProblem::None;
    if (!ParsePrefixList(text, prefixes, problem)) {
        Show(this, notifier_,
             problem == NameProblem::ForbiddenCharacters
                 ? ForbiddenCharactersMessage()
                 : QString::fromUtf8("文件名前缀格式不正确！"));
        edit_->setFocus();
        return;
    }
    text_ = text;
    prefixes_ = prefixes;
    QDialog::accept();
}

} // namespace tsl
